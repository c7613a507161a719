/*
 * Checks loading, merging, counting and saving of portal lists against small files written by the
 * tests. Most cases put a system list, a user list or neither in place, prepare an index with its
 * ids, load it and compare both the resulting order and the ids in added(). A case without a
 * system file still has something to merge with for portals 1 to 6, because the built-in defaults
 * stand in for it.
 */
#include "records/portal_index.h"

#include <gtest/gtest.h>

#include "records/codes.h"
#include "records/settings_test_support.h"
#include "store/data_store.h"

namespace tlv {
namespace {

using settings_test::crlf;
using settings_test::ids_of;
using Ids = std::vector<int>;

class PortalIndexTest : public settings_test::SettingsTest {
 protected:
  // An empty id list still writes a record, so the file exists without items, which is a different
  // case from a missing file.
  void put_index(const std::string& rel, const Ids& ids) {
    std::string lines = "object 1\n";
    for (int id : ids) lines += "_item=" + std::to_string(id) + "\n";
    put_lines(rel, lines + "end\n");
  }
  // An empty user string leaves the user id unset, as the system's list needs. A failed ASSERT
  // here leaves this helper but not the calling test.
  static void prepare(UserPortalIndex& index, const char* user, const char* portal) {
    if (*user) {
      ASSERT_EQ(index.set_user_id(user), 0);
    }
    ASSERT_EQ(index.set_portal_number(portal), 0);
  }
};

// With neither file present, the user's list gets the defaults by way of the system's list. None
// of these ids counts as user-defined, so added() stays empty. The last two checks show that
// loading creates no files.
TEST_F(PortalIndexTest, BuiltInDefaultsOfPortalsOneToSix) {
  struct Case {
    const char* portal;
    Ids ids;
  };
  const Case cases[] = {
      {"1", {6, 8}},
      {"2", {1, 100010, 100011}},
      {"3", {10, 5, 9, 11, -13, -4, -1}},
      {"4", {7, -10, -11, -8}},
      {"5", {1004}},
      {"6", {1002, 1003}},
  };
  for (const Case& c : cases) {
    PortalIndex system;
    prepare(system, "", c.portal);
    EXPECT_EQ(system.load(), 0) << c.portal;
    EXPECT_EQ(ids_of(system), c.ids) << c.portal;
    UserPortalIndex user;
    prepare(user, "12", c.portal);
    EXPECT_EQ(user.load(), 0) << c.portal;
    EXPECT_EQ(ids_of(user), c.ids) << c.portal;
    EXPECT_EQ(user.added().count(), 0) << c.portal;
  }
  EXPECT_FALSE(there("topmenu"));
  EXPECT_FALSE(there("user"));
}

TEST_F(PortalIndexTest, ShortSystemListIsToppedUpFromItsDefaults) {
  struct Case {
    Ids stored;
    Ids loaded;
  };
  // The stored order is kept and the lacking defaults follow in their own order. The comparison is
  // by length alone: seven stored ids stay as they are for portal 3, although they lack 10 and 9.
  const Case cases[] = {
      {{5, 10}, {5, 10, 9, 11, -13, -4, -1}},
      {{1, 2, 3, 4, 6, 7, 8}, {1, 2, 3, 4, 6, 7, 8}},  // as many as the defaults: unchanged
      {{1, 2, 3, 4, 6, 7, 8, 12}, {1, 2, 3, 4, 6, 7, 8, 12}},
      {{}, {10, 5, 9, 11, -13, -4, -1}},
  };
  for (const Case& c : cases) {
    put_index("topmenu/portalindex3", c.stored);
    PortalIndex system;
    prepare(system, "", "3");
    EXPECT_EQ(system.load(), 0);
    EXPECT_EQ(ids_of(system), c.loaded);
  }
}

TEST_F(PortalIndexTest, UserIndexIsToppedUpThenMerged) {
  // Three ids are fewer than the four defaults, so -10 and -11 are appended, giving -8, 99, 7,
  // -10, -11. The merge then drops 99, which the system's defaults lack. Topped-up ids are not
  // reported in added().
  put_index("user/12/topmenu/portalindex4", {-8, 99, 7});
  UserPortalIndex user;
  prepare(user, "12", "4");
  ASSERT_EQ(user.load(), 0);
  EXPECT_EQ(ids_of(user), (Ids{-8, 7, -10, -11}));
  EXPECT_EQ(user.added().count(), 0);
}

// Both lists hold five ids, more than the four defaults, so nothing is topped up. The merge drops
// 12 and appends 3. A list with content reports 3 in added() even though it is no user-defined id.
TEST_F(PortalIndexTest, MergeAppendsNewSystemIdsToAdded) {
  put_index("topmenu/portalindex4", {7, -10, -11, -8, 3});
  put_index("user/12/topmenu/portalindex4", {7, -10, -11, -8, 12});
  UserPortalIndex user;
  prepare(user, "12", "4");
  ASSERT_EQ(user.load(), 0);
  EXPECT_EQ(ids_of(user), (Ids{7, -10, -11, -8, 3}));
  EXPECT_EQ(ids_of(user.added()), Ids{3});
}

TEST_F(PortalIndexTest, MissingUserIndexTakesTheSystemsWithUserDefinedIdsInAdded) {
  // Eight ids exceed the seven defaults, so the system's list is used unchanged. The ids 199999
  // and 200001 lie on either side of the user-defined range's start: the first is taken over
  // silently, the second also goes to added().
  put_index("topmenu/portalindex3", {10, 199999, 200001, 5, 9, 11, -13, 200100});
  UserPortalIndex user;
  prepare(user, "0012", "3");
  ASSERT_EQ(user.load(), 0);
  EXPECT_EQ(ids_of(user), (Ids{10, 199999, 200001, 5, 9, 11, -13, 200100}));
  EXPECT_EQ(ids_of(user.added()), (Ids{200001, 200100}));
  EXPECT_FALSE(there("user/12/topmenu/portalindex3"));
}

TEST_F(PortalIndexTest, AddedIsClearedByTheNextLoad) {
  put_index("topmenu/portalindex4", {7, -10, -11, -8, 3});
  put_index("user/12/topmenu/portalindex4", {7, -10, -11, -8});
  UserPortalIndex user;
  prepare(user, "12", "4");
  ASSERT_EQ(user.load(), 0);
  EXPECT_EQ(ids_of(user.added()), Ids{3});
  // The user's file now holds 3 itself, so the second load has nothing to add; a leftover 3 in
  // added() would come from the first load.
  put_index("user/12/topmenu/portalindex4", {3, 7, -10, -11, -8});
  ASSERT_EQ(user.load(), 0);
  EXPECT_EQ(user.added().count(), 0);
  EXPECT_EQ(ids_of(user), (Ids{3, 7, -10, -11, -8}));
}

TEST_F(PortalIndexTest, OtherPortalNumbers) {
  // Without an entry list: whatever the file holds, or nothing.
  PortalIndex system;
  prepare(system, "", "9");
  EXPECT_EQ(system.load(), 0);
  EXPECT_EQ(system.count(), 0);
  put_index("topmenu/portalindex9", {42, 43});
  EXPECT_EQ(system.load(), 0);
  EXPECT_EQ(ids_of(system), (Ids{42, 43}));

  // With one: the last entry of that portal gives the default item.
  PortalEntryList entries(3);
  entries[0].set_id(501);
  entries[0].portal_number().set("9");
  entries[1].set_id(502);
  entries[1].portal_number().set("8");
  entries[2].set_id(503);
  entries[2].portal_number().set("9");
  UserPortalIndex user;
  prepare(user, "12", "9");
  user.set_entry_list(&entries);
  // With the system's file gone, its list must come from the entries, which the merge passes on to
  // the PortalIndex it builds. Entry 503 replaces 501, the earlier one for portal 9.
  std::filesystem::remove(data("topmenu/portalindex9"));
  ASSERT_EQ(user.load(), 0);
  EXPECT_EQ(ids_of(user), Ids{503});
  UserPortalIndex none;
  // No entry belongs to portal 7, so the defaults are empty and the load succeeds with an empty
  // list.
  prepare(none, "12", "7");
  none.set_entry_list(&entries);
  ASSERT_EQ(none.load(), 0);
  EXPECT_EQ(none.count(), 0);
}

TEST_F(PortalIndexTest, PathsAndMissingParts) {
  std::string path;
  UserPortalIndex user;
  EXPECT_EQ(user.path(path), kNoOwner);
  ASSERT_EQ(user.set_user_id("0012"), 0);
  EXPECT_EQ(user.path(path), kNoOwner);
  EXPECT_EQ(user.load(), kNoOwner);
  ASSERT_EQ(user.set_portal_number("3"), 0);
  ASSERT_EQ(user.path(path), 0);
  EXPECT_EQ(path, "user/12/topmenu/portalindex3");

  PortalIndex system;
  EXPECT_EQ(system.path(path), kNoOwner);
  // The call reports success but stores nothing, so the path below has no user part.
  ASSERT_EQ(system.set_user_id("12"), 0);
  EXPECT_TRUE(system.user_id().is_empty());
  ASSERT_EQ(system.set_portal_number("3"), 0);
  ASSERT_EQ(system.path(path), 0);
  EXPECT_EQ(path, "topmenu/portalindex3");
}

TEST_F(PortalIndexTest, ItemCountByRule) {
  // Six and two stored ids show that portals 2 and 5 ignore their files and answer 3 and 1.
  // Portals 3 and 4 have no files here, so their 7 and 4 come from the system's defaults.
  put_index("user/12/topmenu/portalindex2", {1, 2, 3, 4, 5, 6});
  put_index("topmenu/portalindex5", {1, 2});
  struct Case {
    const char* portal;
    int count;
  };
  for (const Case& c : {Case{"1", 2}, Case{"2", 3}, Case{"5", 1}, Case{"6", 2}, Case{"9", 0}, Case{"3", 7},
                        Case{"4", 4}}) {
    UserPortalIndex user;
    prepare(user, "12", c.portal);
    EXPECT_EQ(user.item_count(), c.count) << c.portal;
  }
  PortalIndex system;
  prepare(system, "", "3");
  // Counting reads the file without topping up from the defaults, and the system's list merges
  // nothing, so a missing file gives 0 here.
  EXPECT_EQ(system.item_count(), 0);
}

TEST_F(PortalIndexTest, SavedIndexHoldsOneItemLinePerId) {
  UserPortalIndex user;
  prepare(user, "12", "4");
  ASSERT_EQ(user.load(), 0);
  {
    // The inner scope ends the store before the file is read back.
    DataStore store;
    ASSERT_EQ(store.save_or_create(user), 0);
  }
  EXPECT_EQ(get("user/12/topmenu/portalindex4"), crlf("object 1\n_item=7\n_item=-10\n_item=-11\n_item=-8\nend\n"));

  UserPortalIndex again;
  prepare(again, "12", "4");
  ASSERT_EQ(again.load(), 0);
  EXPECT_EQ(ids_of(again), (Ids{7, -10, -11, -8}));
}

TEST_F(PortalIndexTest, RenumberAndSaveUsesTheItemCount) {
  UserPortalIndex user;
  prepare(user, "12", "2");
  // Portal 2 counts three items, so the saved ids are 1, 2, 3 and not its defaults 1, 100010,
  // 100011. Portal 9 counts none, so its existing file is removed.
  ASSERT_EQ(user.renumber_and_save(), 0);
  EXPECT_EQ(get("user/12/topmenu/portalindex2"), crlf("object 1\n_item=1\n_item=2\n_item=3\nend\n"));
  UserPortalIndex other;
  prepare(other, "12", "9");
  put_index("user/12/topmenu/portalindex9", {4});
  ASSERT_EQ(other.renumber_and_save(), 0);
  EXPECT_FALSE(there("user/12/topmenu/portalindex9"));
}

}  // namespace
}  // namespace tlv
