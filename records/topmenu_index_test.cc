/*
 * Checks how the top menu lists are created, merged and kept, looking both at the ids in memory
 * and at the files left behind. Most cases write an index file, set a user id, load, and compare
 * the order. Others make sure that a file which is busy or already there keeps its content, and
 * that a plain load creates no more than it has to.
 */
#include "records/topmenu_index.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "records/codes.h"
#include "records/settings_test_support.h"

namespace tlv {
namespace {

using settings_test::crlf;
using settings_test::ids_of;

class TopMenuIndexTest : public settings_test::SettingsTest {
 protected:
  // Writes one _item line per id in the given order, so the vector is the display order.
  void put_index(const std::string& rel, const std::vector<int>& ids) {
    std::string lines = "object 1\n";
    for (int id : ids) lines += "_item=" + std::to_string(id) + "\n";
    put_lines(rel, lines + "end\n");
  }
};

constexpr const char* kBuiltInSteps = "object 1\n_item=1\n_item=2\n_item=3\n_item=4\n_item=5\nend\n";

// One load creates the system's file but not the user's. The added list is empty because the
// user's list was empty and took the system's over whole.
TEST_F(TopMenuIndexTest, FirstUserMergeCreatesTheSystemIndex) {
  UserTopMenuIndex user;
  ASSERT_EQ(user.set_user_id("12"), 0);
  EXPECT_EQ(user.load(), 0);
  EXPECT_EQ(get("topmenu/index"), crlf(kBuiltInSteps));
  EXPECT_EQ(ids_of(user), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(user.added().count(), 0);
  EXPECT_FALSE(there("user/12/topmenu/index"));
}

TEST_F(TopMenuIndexTest, UserOrderStaysAndFollowsTheSystemList) {
  // 9 and 200002 are not in the system's list and go; 5 and 1 keep the user's order, and 2, 3,
  // 200001 follow in the system's.
  put_index("topmenu/index", {1, 2, 3, 200001, 5});
  put_index("user/12/topmenu/index", {5, 9, 1, 200002});
  UserTopMenuIndex user;
  ASSERT_EQ(user.set_user_id("12"), 0);
  ASSERT_EQ(user.load(), 0);
  EXPECT_EQ(ids_of(user), (std::vector<int>{5, 1, 2, 3, 200001}));
  EXPECT_EQ(ids_of(user.added()), (std::vector<int>{2, 3, 200001}));
}

TEST_F(TopMenuIndexTest, SystemIndexLoadsWithoutMerge) {
  TopMenuIndex system;
  // A missing file answers 0 here, as load lets kMissing through, and without a merge nothing
  // creates the file.
  EXPECT_EQ(system.load(), 0);
  EXPECT_EQ(system.count(), 0);
  EXPECT_FALSE(there("topmenu/index"));
  put_index("topmenu/index", {4, 2});
  EXPECT_EQ(system.load(), 0);
  EXPECT_EQ(ids_of(system), (std::vector<int>{4, 2}));
  EXPECT_EQ(system.set_user_id("12"), 0);
  EXPECT_TRUE(system.user_id().is_empty());
}

TEST_F(TopMenuIndexTest, InitCreatesAUsersIndexFromTheSystemList) {
  put_index("topmenu/index", {3, 1, 2});
  UserTopMenuIndex user;
  EXPECT_EQ(topmenu_init_index(user, "12"), 0);
  // The order 3, 1, 2 shows that the ids are copied as listed, neither sorted nor replaced by the
  // built-in steps.
  EXPECT_EQ(get("user/12/topmenu/index"), crlf("object 1\n_item=3\n_item=1\n_item=2\nend\n"));
  EXPECT_EQ(ids_of(user), (std::vector<int>{3, 1, 2}));
}

TEST_F(TopMenuIndexTest, InitLeavesAnExistingIndexAlone) {
  put_index("user/12/topmenu/index", {9});
  UserTopMenuIndex user;
  // Puts an id in memory first, so the count of 0 below proves that the index was cleared.
  user.add_id(4, false);
  EXPECT_EQ(topmenu_init_index(user, "12"), 0);
  EXPECT_EQ(user.count(), 0);
  EXPECT_EQ(get("user/12/topmenu/index"), crlf("object 1\n_item=9\nend\n"));
  // No system file appears, since an existing index returns before the load and its merge.
  EXPECT_FALSE(there("topmenu/index"));
}

TEST_F(TopMenuIndexTest, InitOfTheSystemIndexWritesTheBuiltInSteps) {
  TopMenuIndex system;
  EXPECT_EQ(topmenu_init_index(system, ""), 0);
  EXPECT_EQ(get("topmenu/index"), crlf(kBuiltInSteps));
}

TEST_F(TopMenuIndexTest, BusyIndexIsReportedNotOverwritten) {
  put_index("topmenu/index", {7});
  // Keeps the system's file open so that opening it fails with kBusy, which must not be taken for
  // a missing file and lead to a new one.
  platform::File holder;
  ASSERT_EQ(platform::open_file(data("topmenu/index"), platform::Share::U, platform::Disposition::OpenExisting, holder),
            platform::Err::None);
  TopMenuIndex system;
  EXPECT_EQ(topmenu_init_index(system, ""), kBusy);
  UserTopMenuIndex user;
  ASSERT_EQ(user.set_user_id("12"), 0);
  // User 12 has no file, which load accepts; the busy code comes from the merge, when it opens the
  // system's list.
  EXPECT_EQ(user.load(), kBusy);
  holder.close();
  EXPECT_EQ(get("topmenu/index"), crlf("object 1\n_item=7\nend\n"));
  EXPECT_FALSE(sleeps_.empty());  // retried through the sleep hook
}

TEST_F(TopMenuIndexTest, InitWithoutUserIdAnswersThePathCode) {
  UserTopMenuIndex user;
  // An empty id can be set, and the code comes from path when the file is opened; "x" is already
  // refused by set_user_id. Both end before a folder is made.
  EXPECT_EQ(topmenu_init_index(user, ""), kNoOwner);
  EXPECT_EQ(topmenu_init_index(user, "x"), kNotNumber);
  EXPECT_FALSE(there("user"));
}

TEST_F(TopMenuIndexTest, PathsKeepTheUserIdText) {
  UserTopMenuIndex user;
  std::string path;
  EXPECT_EQ(user.path(path), kNoOwner);
  // The id's text goes into the path unchanged, so 0012 and 12 lead to different folders.
  ASSERT_EQ(user.set_user_id("0012"), 0);
  ASSERT_EQ(user.path(path), 0);
  EXPECT_EQ(path, "user/0012/topmenu/index");
  TopMenuIndex system;
  ASSERT_EQ(system.path(path), 0);
  EXPECT_EQ(path, "topmenu/index");
  StepIndex steps;
  ASSERT_EQ(steps.path(path), 0);
  EXPECT_EQ(path, "topmenu/stepindex");
}

TEST_F(TopMenuIndexTest, IndexIsNotWrittenAsAWholeObject) {
  UserTopMenuIndex user;
  ASSERT_EQ(user.set_user_id("12"), 0);
  user.add_id(1, false);
  // The list refuses to be saved like a record of keys; topmenu_init_index writes the ids one by
  // one through the store.
  EXPECT_EQ(user.save_as_record_one(), kCannotWriteItself);
}

TEST_F(TopMenuIndexTest, StepCounter) {
  struct Case {
    const char* file;  // null: no file
    int code;
    int counter;
  };
  // A stored 0 and a file without _lastid count as missing and leave the counter at 200000. The
  // case without a file has to come first, because the loop does not remove the files it writes.
  for (const Case& c : {Case{nullptr, kMissing, 200000}, Case{"object 1\n_lastid=0\nend\n", kMissing, 200000},
                        Case{"object 1\n_item=3\nend\n", kMissing, 200000},
                        Case{"object 1\n_lastid=200007\nend\n", 0, 200007}}) {
    if (c.file) put_lines("topmenu/stepindex", c.file);
    StepIndex steps;
    EXPECT_EQ(steps.load(), c.code) << (c.file ? c.file : "(none)");
    EXPECT_EQ(steps.counter().as_int(), c.counter);
  }
}

TEST_F(TopMenuIndexTest, UserDefinedItemsStartAbove199999) {
  EXPECT_FALSE(is_user_defined_item(199999));
  EXPECT_TRUE(is_user_defined_item(200000));
  EXPECT_FALSE(is_user_defined_item(-13));
}

}  // namespace
}  // namespace tlv
