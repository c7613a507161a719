/*
 * Exercises the rights lists through the ways data reaches them: fields posted as from a form,
 * records read from and written to the store, and user and group records looked up on the way. The
 * fixture writes small record files, a RightsHolder or a bare AccessRights takes them in, and the
 * tests then compare the lists, the stored text or the answer of a mask or user test. Ids and
 * rights values pair by place, so many cases check that both lists lose or keep the same places.
 * What must be known during a read, such as the group owner or the wish for details, is set before
 * the load.
 */
#include "records/access_rights.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/codes.h"
#include "records/group_cache.h"
#include "records/group_test_support.h"
#include "records/settings_test_support.h"
#include "records/user_record.h"
#include "store/data_file.h"
#include "store/data_store.h"

namespace tlv {
namespace {

using settings_test::ids_of;
using users_test::crlf;

// A module item that keeps its rights in its own record, item/<id>.
class RightsHolder : public DataObject {
 public:
  int path(std::string& out) const override {
    out = "item/" + std::string(id_text());
    return 0;
  }
  // Name goes in ahead of the rights, and a failed put ends the write before any of them.
  // item_file builds the same leading lines, so the two must change together.
  int write_fields(DataFile& file) override {
    if (int rc = file.put("Name", "x", true); rc != 0) return rc;
    return rights.write_to_record(file);
  }
  // Name is not read back: the whole record goes to the rights, which take their own keys from it.
  int read_fields(DataFile& file) override { return rights.read_from_record(file); }
  void clear() override { rights.clear(); }

  AccessRights rights;
};

class AccessRightsTest : public users_test::UsersTest {
 protected:
  // Level 0 makes a plain user; the tests write level 1 for an administrator.
  void user(int id, int level = 0) {
    put("user/" + std::to_string(id) + "/info",
        crlf({"object " + std::to_string(id), "Name=u" + std::to_string(id), "level=" + std::to_string(level),
              "end"}));
  }
  // The members form a nested "user" list, so the text closes twice: the first "end" ends the
  // list, the second the group record.
  static std::string group_file(int id, std::initializer_list<int> members) {
    std::string file = crlf({"object " + std::to_string(id), "Name=g" + std::to_string(id), "object user"});
    for (int m : members) file += crlf({"_item=" + std::to_string(m)});
    return file + crlf({"end", "end"});
  }
  // Members without a user file would be dropped as the group is read.
  void group(int id, std::initializer_list<int> members) {
    for (int m : members) user(m);
    put("group/" + std::to_string(id) + "/info", group_file(id, members));
  }
  // The file carries the positive id under its owner's folder, while a rights list names the same
  // group by the negated id: personal_group(5, 2, ...) is listed as -2 with group owner 5.
  void personal_group(int owner, int id, std::initializer_list<int> members) {
    for (int m : members) user(m);
    put("user/" + std::to_string(owner) + "/group/" + std::to_string(id) + "/info", group_file(id, members));
  }
  // Posts in the order given, which matters because a rights value belongs to the id at the same
  // place in the posting. A failed assertion leaves this helper but not the test that called it.
  static void post(AccessRights& rights, std::initializer_list<std::pair<const char*, const char*>> fields) {
    for (const auto& [key, text] : fields) ASSERT_EQ(rights.set_field(key, text), 0) << key << "=" << text;
  }
  // The rights record as a holder saved it.
  static std::string item_file(std::initializer_list<std::string_view> body) {
    // Wraps the body in the lines RightsHolder writes around its rights, so that the result can
    // serve both as input and as the expected stored text.
    std::vector<std::string_view> lines{"object 1", "Name=x"};
    lines.insert(lines.end(), body);
    lines.push_back("end");
    std::string out;
    for (std::string_view line : lines) out += std::string(line) + "\r\n";
    return out;
  }
};

// Calls test_mask directly, so owner, registrant and administrator play no part. The order under
// test is listed user, then listed groups, then the default kind.
TEST_F(AccessRightsTest, MaskTests) {
  struct Case {
    const char* what;
    std::initializer_list<std::pair<const char*, const char*>> fields;
    int user;
    int mask;
    bool all;
    bool expected;
  };
  group(7, {20});
  group(8, {30});
  // With no accesskind posted the kind is 3, so mask 1 passes (3 & 1 = 1) and mask 4 fails (3 & 4
  // = 0). For a user listed with 1, mask 3 leaves 1: enough when any bit will do, too little when
  // all are needed. User 30 belongs to group 8 alone, so group 7 neither helps nor refuses him.
  const Case cases[] = {
      {"kind 3 passes mask 1", {}, 20, 1, false, true},
      {"kind 3 fails mask 4", {}, 20, 4, false, false},
      {"listed user with 1, mask 3, all", {{"user", "5"}, {"uaccess", "1"}}, 5, 3, true, false},
      {"listed user with 1, mask 3, any", {{"user", "5"}, {"uaccess", "1"}}, 5, 3, false, true},
      {"listed user decides before kind", {{"user", "5"}, {"uaccess", "4"}}, 5, 1, false, false},
      {"failing group refuses although kind passes", {{"group", "7"}, {"gaccess", "4"}}, 20, 1, false, false},
      {"passing group", {{"group", "7"}, {"gaccess", "1"}}, 20, 1, false, true},
      {"user in no listed group falls back to kind", {{"group", "7"}, {"gaccess", "4"}}, 30, 1, false, true},
      {"a later group may still pass", {{"group", "7"}, {"gaccess", "4"}, {"group", "8"}, {"gaccess", "1"}},
       30, 1, false, true},
      {"kind 0 refuses", {{"accesskind", "0"}}, 20, 1, false, false},
  };
  for (const Case& c : cases) {
    AccessRights rights;
    // Each case starts from fresh rights, so nothing posted for one case carries over to the next.
    post(rights, c.fields);
    // A form leaves the groups uncached; a read caches them.
    for (int i = 0; i < rights.groups().count(); ++i) group_cache_add(rights.groups().item(i)->id(), nullptr);
    EXPECT_EQ(rights.test_mask(c.user, c.mask, c.all), c.expected) << c.what;
  }
}

// Kind 0 and empty lists let no mask pass, so an answer of 0 here can come only from the owner or
// administrator rule.
TEST_F(AccessRightsTest, OwnerAndAdministratorPassEveryTest) {
  user(5);
  user(6, 1);
  UserRecord admin;
  ASSERT_EQ(admin.load_by_id(6), 0);
  AccessRights rights;
  post(rights, {{"accesskind", "0"}});
  EXPECT_EQ(rights.test_user(5, 1, "5", nullptr, true), 0);
  // The administrator is recognised both from a record handed in and, with nullptr, from the one
  // that check loads by the user id.
  EXPECT_EQ(rights.test_user(9, 1, "6", &admin, true), 0);
  EXPECT_EQ(rights.test_user(9, 1, "6", nullptr, true), 0);
  EXPECT_EQ(rights.test_user(9, 1, "5", nullptr, false), kAccessRefused);
  EXPECT_FALSE(rights.allows(9, 1, "5", nullptr, false));
  // A user whose record does not load is refused.
  EXPECT_EQ(rights.test_user(9, 1, "44", nullptr, false), kAccessRefused);
}

// The forms differ in their third argument: a number selects the form with a registrant, a text
// the one without. Kind 0 makes user 8, listed with right 1, the one person let in by the masks.
TEST_F(AccessRightsTest, BothFormsOfAllowsAnswerByOneRule) {
  user(5);
  user(6, 1);
  user(7);
  user(8);
  AccessRights rights;
  post(rights, {{"accesskind", "0"}, {"user", "8"}, {"uaccess", "1"}});
  struct Case {
    const char* what;
    int owner;
    int registrant;
    const char* user;
    bool expected;
  } cases[] = {
      {"owner", 5, 0, "5", true},
      {"registrant", 5, 7, "7", true},
      {"administrator", 5, 0, "6", true},
      {"listed with the right", 5, 0, "8", true},
      {"neither", 5, 0, "7", false},
      {"no registrant given", 5, -1, "7", false},
      {"unknown user", 5, 0, "44", false},
      {"no user id", 5, 0, nullptr, false},
  };
  for (const Case& c : cases) {
    // User 7 shows the registrant rule: let in as registrant 7, refused when the registrant is 0
    // or -1, since a registrant counts only above 0.
    EXPECT_EQ(rights.allows(c.owner, c.registrant, 1, c.user, nullptr), c.expected) << c.what;
    // Without a registrant the two forms agree.
    if (c.registrant <= 0) {
      EXPECT_EQ(rights.allows(c.owner, 1, c.user, nullptr, false), c.expected) << c.what;
    }
  }
}

// A subclass rule answers other codes too; they never allow.
class StrictRights : public AccessRights {
 public:
  // Gives a code other than kAccessRefused for a null user id. Both forms of allows and test_user
  // are not virtual themselves but reach this override through check.
  int check(int, int, int, const char* user_id, const UserRecord*, bool) override {
    return user_id == nullptr ? kMissingArgument : kAccessRefused;
  }
};

// A caller that compared with kAccessRefused would let kMissingArgument through; allows has to
// compare with 0. test_user hands the code on unchanged.
TEST_F(AccessRightsTest, OnlyZeroAllows) {
  StrictRights rights;
  EXPECT_FALSE(rights.allows(5, 0, 1, nullptr, nullptr));
  EXPECT_FALSE(rights.allows(5, 1, nullptr, nullptr, false));
  EXPECT_EQ(rights.test_user(5, 1, nullptr, nullptr, false), kMissingArgument);
}

// Pairs that a loose conversion of text to number could take for the owner: "" and "abc" would
// become 0 and equal owner 0, "5x" would become 5. The id "-3" does equal its owner, but an owner
// has to be a real user. The plain record is handed in so that no load decides the answer.
TEST_F(AccessRightsTest, OwnerTestNeedsARealOwnerAndANumericUserId) {
  UserRecord plain;
  AccessRights rights;
  post(rights, {{"accesskind", "0"}});
  for (const auto& [owner, id] : std::vector<std::pair<int, const char*>>{
           {0, "0"}, {0, ""}, {-3, "-3"}, {0, "abc"}, {5, "5x"}, {5, ""}}) {
    EXPECT_EQ(rights.test_user(owner, 1, id, &plain, false), kAccessRefused) << owner << " [" << id << "]";
  }
}

// In "users first" the ids come as 5, 6, 5 and the third is passed over; the rights 1, 2, 4
// follow, and 4, at the third place, is passed over with it. In "rights repeat" the second 1
// stays, because repeats are judged by id and not by rights value.
TEST_F(AccessRightsTest, SetFieldListsEachIdOnceAndKeepsRightsInStep) {
  struct Case {
    const char* what;
    std::initializer_list<std::pair<const char*, const char*>> fields;
    std::vector<int> users;
    std::vector<int> rights;
  };
  const Case cases[] = {
      {"interleaved", {{"user", "5"}, {"uaccess", "1"}, {"user", "5"}, {"uaccess", "3"}}, {5}, {1}},
      {"users first", {{"user", "5"}, {"user", "6"}, {"user", "5"}, {"uaccess", "1"}, {"uaccess", "2"},
                       {"uaccess", "4"}}, {5, 6}, {1, 2}},
      {"rights repeat", {{"user", "5"}, {"uaccess", "1"}, {"user", "6"}, {"uaccess", "1"}}, {5, 6}, {1, 1}},
  };
  for (const Case& c : cases) {
    AccessRights rights;
    post(rights, c.fields);
    EXPECT_EQ(ids_of(rights.users()), c.users) << c.what;
    EXPECT_EQ(ids_of(rights.user_rights()), c.rights) << c.what;
  }
  AccessRights rights;
  // The second -2 is already listed, so its value 2 is passed over and 1 remains. The mixed case
  // of the keys must not split the posting into separate lists.
  post(rights, {{"GROUP", "-2"}, {"gaccess", "1"}, {"group", "-2"}, {"GAccess", "2"}, {"AccessKind", "7"}});
  EXPECT_EQ(ids_of(rights.groups()), (std::vector<int>{-2}));
  EXPECT_EQ(ids_of(rights.group_rights()), (std::vector<int>{1}));
  EXPECT_STREQ(rights.accesskind().c_str(), "7");
  // A key outside the five is reported, not swallowed, so a caller can tell that the rights did
  // not take it.
  EXPECT_EQ(rights.set_field("owner", "1"), kUnknownKey);
}

TEST_F(AccessRightsTest, WritesAndReadsItsRecordLayout) {
  RightsHolder holder;
  post(holder.rights, {{"accesskind", "1"}, {"user", "5"}, {"uaccess", "3"}, {"user", "6"}, {"uaccess", "3"},
                       {"group", "-2"}, {"gaccess", "1"}});
  // The record is closed before its text is compared and before a second holder loads it.
  DataStore store;
  holder.set_id(1);
  ASSERT_EQ(store.open_update_or_create(holder), 0);
  ASSERT_EQ(store.append_record(holder, 1), 0);
  ASSERT_EQ(store.close(holder), 0);
  // Both users hold 3, so the rights list must keep equal values: dropping one would leave two
  // users with one right, which a later read treats as a mismatch.
  const std::string expected = item_file({"accesskind=1", "object user", "_item=5", "_item=6", "end",
                                          "object uaccess", "_item=3", "_item=3", "end", "object group",
                                          "_item=-2", "end", "object gaccess", "_item=1", "end"});
  EXPECT_EQ(get("item/1"), expected);

  RightsHolder read;
  // The owner must be set before the load, because the read enters the listed groups in the cache,
  // and -2 names a group only together with its owner.
  read.rights.set_group_owner("5");
  ASSERT_EQ(read.load_by_id(1), 0);
  EXPECT_EQ(ids_of(read.rights.users()), (std::vector<int>{5, 6}));
  EXPECT_EQ(ids_of(read.rights.user_rights()), (std::vector<int>{3, 3}));
  EXPECT_EQ(ids_of(read.rights.groups()), (std::vector<int>{-2}));
  // The personal group was cached with its owner.
  EXPECT_NE(group_cache().find(-2, "5"), nullptr);
}

// Two users stand against one right, so no pairing can be relied on and both lists go; the groups,
// one against one, are judged separately and stay.
TEST_F(AccessRightsTest, MismatchedListsAreDroppedAndTheSaveRemovesThem) {
  put("item/1", item_file({"accesskind=3", "object user", "_item=5", "_item=6", "end", "object uaccess",
                           "_item=1", "end", "object group", "_item=7", "end", "object gaccess", "_item=2",
                           "end"}));
  RightsHolder holder;
  DataStore store;
  // Reads under an update lock and saves the same parsed record, so the dropped entries must have
  // left that record as well as the lists. The emptied lists are still written, as "object user"
  // followed directly by "end".
  ASSERT_EQ(store.open_update_record(holder, 1), 0);
  ASSERT_EQ(store.read_current(holder), 0);
  EXPECT_EQ(holder.rights.users().count(), 0);
  EXPECT_EQ(holder.rights.user_rights().count(), 0);
  EXPECT_EQ(ids_of(holder.rights.groups()), (std::vector<int>{7}));
  ASSERT_EQ(store.save_record(holder, 1, nullptr), 0);
  ASSERT_EQ(store.close(holder), 0);
  EXPECT_EQ(get("item/1"), item_file({"accesskind=3", "object user", "end", "object uaccess", "end",
                                      "object group", "_item=7", "end", "object gaccess", "_item=2", "end"}));
}

// Writing group 7 also writes users 5 and 6, while user 9 and group 8 get no file. Both stand
// second in their lists, so the second right goes with each: 2 for the user, 4 for the group. The
// lists then still match and are not dropped as a whole.
TEST_F(AccessRightsTest, ReadingWithDetailsDropsOnlyMissingUsersAndGroups) {
  group(7, {5, 6});
  put("item/1", item_file({"object user", "_item=5", "_item=9", "end", "object uaccess", "_item=1", "_item=2",
                           "end", "object group", "_item=7", "_item=8", "end", "object gaccess", "_item=3",
                           "_item=4", "end"}));
  RightsHolder holder;
  // Details have to be asked for before the load, since it is the read that looks up each listed
  // user and group.
  holder.rights.users().set_load_details(true);
  holder.rights.groups().set_load_details(true);
  ASSERT_EQ(holder.load_by_id(1), 0);
  EXPECT_EQ(ids_of(holder.rights.users()), (std::vector<int>{5}));
  EXPECT_EQ(ids_of(holder.rights.user_rights()), (std::vector<int>{1}));
  EXPECT_EQ(ids_of(holder.rights.groups()), (std::vector<int>{7}));
  EXPECT_EQ(ids_of(holder.rights.group_rights()), (std::vector<int>{3}));
  // Whole groups are tested by their own members, not the cache.
  EXPECT_EQ(group_cache().size(), 0u);
  // User 6 is not listed himself but is a member of group 7, whose right 3 contains bit 2.
  EXPECT_TRUE(holder.rights.test_mask(6, 2, false));
}

// A user that cannot be read at the moment is not a missing user. Dropping him would also take his
// right away at the next save, so both places must survive the read.
TEST_F(AccessRightsTest, ABusyUserFileDoesNotDropTheUser) {
  user(5);
  user(9);
  put("item/1", item_file({"object user", "_item=5", "_item=9", "end", "object uaccess", "_item=1", "_item=2",
                           "end"}));
  // Another store holds user 9's file for update.
  UserRecord holder_of_9;
  DataStore other;
  ASSERT_EQ(other.open_update_record(holder_of_9, 9), 0);
  // Replaces the sleep between tries with nothing, so that the busy file does not hold up the
  // test.
  platform::testing::set_sleep_hook([](int) {});
  RightsHolder holder;
  holder.rights.users().set_load_details(true);
  ASSERT_EQ(holder.load_by_id(1), 0);
  EXPECT_EQ(ids_of(holder.rights.users()), (std::vector<int>{5, 9}));
  EXPECT_EQ(ids_of(holder.rights.user_rights()), (std::vector<int>{1, 2}));
}

// User 20 is in personal group 2 of owner 5, whose right 4 lacks bit 1, so he is refused although
// kind 1 would pass. User 21 is in no listed group and falls back to the kind.
TEST_F(AccessRightsTest, PersonalGroupsOfTheGroupOwnerDecide) {
  personal_group(5, 2, {20});
  put("item/1", item_file({"accesskind=1", "object group", "_item=-2", "end", "object gaccess", "_item=4",
                           "end"}));
  RightsHolder holder;
  holder.rights.set_group_owner("5");
  ASSERT_EQ(holder.load_by_id(1), 0);
  EXPECT_FALSE(holder.rights.test_mask(20, 1, false));
  EXPECT_TRUE(holder.rights.test_mask(21, 1, false));
}

// The base class has no path of its own, so both ways of loading end in kNoPath and the kind stays
// at 3.
TEST_F(AccessRightsTest, PlainRightsHaveNoFile) {
  AccessRights rights;
  EXPECT_EQ(rights.load(), kNoPath);
  EXPECT_EQ(rights.load_for("3"), kNoPath);
  EXPECT_STREQ(rights.accesskind().c_str(), "3");
  // A new default does not touch the present kind; it takes effect at the next clear, which also
  // empties the users and their rights.
  rights.set_default_kind("1");
  post(rights, {{"user", "5"}, {"uaccess", "1"}});
  rights.clear();
  EXPECT_STREQ(rights.accesskind().c_str(), "1");
  EXPECT_EQ(rights.users().count(), 0);
  EXPECT_EQ(rights.user_rights().count(), 0);
}

TEST_F(AccessRightsTest, DisplayGroupListPathsAndFile) {
  DisplayGroupList list;
  std::string path;
  EXPECT_EQ(list.path(path), kNoOwner);
  ASSERT_EQ(list.set_owner("12"), 0);
  ASSERT_EQ(list.path(path), 0);
  EXPECT_EQ(path, "user/12/dispgroups");
  // The ids are neither sorted nor grouped by sign, so the file shows that the order of adding is
  // kept.
  for (int id : {3, -1, 0}) list.add_id(id, false);
  DataStore store;
  ASSERT_EQ(store.save_or_create(list), 0);
  ASSERT_EQ(store.close(list), 0);
  EXPECT_EQ(get("user/12/dispgroups"), crlf({"object 1", "_item=3", "_item=-1", "_item=0", "end"}));

  // Both groups need a record because the next read asks for details and would otherwise drop
  // them. Id 0 has none and stays all the same.
  group(3, {});
  personal_group(12, 1, {});
  DisplayGroupList read;
  read.set_owner("12");
  read.set_load_details(true);
  ASSERT_EQ(read.load(), 0);
  EXPECT_EQ(ids_of(read), (std::vector<int>{3, -1, 0}));
  // Gone groups go when read whole; "all" stays.
  std::filesystem::remove_all(data("group/3"));
  DisplayGroupList again;
  again.set_owner("12");
  again.set_load_details(true);
  ASSERT_EQ(again.load(), 0);
  EXPECT_EQ(ids_of(again), (std::vector<int>{-1, 0}));
}

// The index files name personal groups by positive ids, so 1 and 3 appear as -1 and -3, ahead of
// the public 4 and 2. Each part keeps its index order, and _lastid does not become an item.
TEST_F(AccessRightsTest, LoadSelectableListsPersonalThenPublicGroups) {
  put("group/index", crlf({"object 1", "_item=4", "_item=2", "_lastid=4", "end"}));
  put("user/12/group/index", crlf({"object 1", "_item=1", "_item=3", "_lastid=3", "end"}));
  DisplayGroupList list;
  list.set_owner("12");
  ASSERT_EQ(list.load_selectable(), 0);
  EXPECT_TRUE(list.mixed_items());
  EXPECT_EQ(ids_of(list), (std::vector<int>{-1, -3, 4, 2}));
  // The list now holds different item types side by side, personal groups among them, so it is
  // emptied with free_mixed_items.
  EXPECT_NE(dynamic_cast<PersonalGroup*>(list.item(0)), nullptr);
  list.free_mixed_items();
  EXPECT_EQ(list.count(), 0);

  // Neither owner 13 nor the public groups have an index at this point; that counts as nothing to
  // select and not as a failure.
  DisplayGroupList nothing;
  nothing.set_owner("13");
  std::filesystem::remove(data("group/index"));
  ASSERT_EQ(nothing.load_selectable(), 0);
  EXPECT_EQ(nothing.count(), 0);
}

}  // namespace
}  // namespace tlv
