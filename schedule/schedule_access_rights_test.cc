/*
 * Checks who may change or delete schedule entries by writing user, group and access list files
 * and then asking a rights object about them. The files have to be there before the checks,
 * because a check given no user record depends on the stored one. Most checks use owner 1 and
 * registrant 2, so the outcome turns on the asking user and the mask.
 */
#include "schedule/schedule_access_rights.h"

#include <gtest/gtest.h>

#include <string>

#include "records/group_test_support.h"
#include "records/user_record.h"
#include "store/codes.h"

namespace tlv {
namespace {

using users_test::crlf;

class ScheduleAccessRightsTest : public users_test::UsersTest {
 protected:
  void user(int id, int level = 0) {
    put("user/" + std::to_string(id) + "/info",
        crlf({"object " + std::to_string(id), "Name=u" + std::to_string(id), "level=" + std::to_string(level), "end"}));
  }
  // Two ends close the file: the first the member list, the second the group itself.
  void group(int id, std::initializer_list<int> members) {
    std::string file = crlf({"object " + std::to_string(id), "Name=g" + std::to_string(id), "object user"});
    for (int m : members) file += crlf({"_item=" + std::to_string(m)});
    put("group/" + std::to_string(id) + "/info", file + crlf({"end", "end"}));
  }
};

TEST_F(ScheduleAccessRightsTest, PathNeedsTheOwner) {
  ScheduleAccessRights rights;
  std::string path;
  EXPECT_EQ(rights.path(path), kNoOwner);
  ASSERT_EQ(rights.set_owner("7"), 0);
  ASSERT_EQ(rights.path(path), 0);
  EXPECT_EQ(path, "user/7/schacc");
}

// Owner 1's schedule; entry registered by 2. User 3 may change (4), user 4
// only read (1); group 9 (members 5 and 6) may change and delete (12).
TEST_F(ScheduleAccessRightsTest, WhoMayChangeAndDelete) {
  // User 6 gets no record although group 9 names it, so its case shows that membership alone does
  // not pass.
  for (int id : {1, 2, 3, 4, 5, 7}) user(id);
  user(8, 1);
  group(9, {5, 6});
  // Ids and rights pair up by position: user 3 has 4, user 4 has 1, and group 9 has 12, which is 4
  // + 8.
  put("user/1/schacc", crlf({"object 1", "accesskind=3", "object user", "_item=3", "_item=4", "end",
                             "object uaccess", "_item=4", "_item=1", "end", "object group", "_item=9", "end",
                             "object gaccess", "_item=12", "end", "end"}));
  ScheduleAccessRights rights;
  ASSERT_EQ(rights.load_for("1"), 0);

  struct Case {
    const char* who;
    int change;
    int remove;
  } cases[] = {
      {"1", 0, 0},                             // the owner
      {"2", 0, 0},                             // the entry's registrant
      {"3", 0, kAccessRefused},                // named with change
      {"4", kAccessRefused, kAccessRefused},   // named, read only
      {"5", 0, 0},                             // member of group 9
      {"7", kAccessRefused, kAccessRefused},   // nobody: kind 3 grants neither
      {"8", 0, 0},                             // a system administrator
      {"6", kAccessRefused, kAccessRefused},   // no user record to load
      {"abc", kAccessRefused, kAccessRefused}, // not a user id
      {"0", kAccessRefused, kAccessRefused},
      {"", kMissingArgument, kMissingArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    EXPECT_EQ(rights.check(1, 2, kScheduleRightChange, c.who, nullptr, false), c.change);
    EXPECT_EQ(rights.check(1, 2, kScheduleRightDelete, c.who, nullptr, false), c.remove);
  }
  EXPECT_EQ(rights.check(1, 2, 4, nullptr, nullptr, false), kMissingArgument);
  // A given record is used as it is.
  UserRecord admin;
  // The same id was refused above for want of a record; with level 1 in the record handed over it
  // passes.
  admin.set_id(6);
  admin.level().set("1");
  EXPECT_EQ(rights.check(1, 2, kScheduleRightDelete, "6", &admin, false), 0);
}

TEST_F(ScheduleAccessRightsTest, WithoutAListOnlyOwnersAndAdministratorsChange) {
  user(3);
  ScheduleAccessRights rights;
  // A missing list is reported, yet the object stays usable and answers by its default kind.
  EXPECT_EQ(rights.load_for("1"), kMissing);
  EXPECT_STREQ(rights.accesskind().c_str(), "3");
  EXPECT_EQ(rights.check(1, 2, kScheduleRightChange, "3", nullptr, false), kAccessRefused);
  EXPECT_EQ(rights.check(1, 2, kScheduleRightDelete, "3", nullptr, false), kAccessRefused);
  // Kind 3 still grants bit 1, while 4 and 8 are refused.
  EXPECT_EQ(rights.check(1, 2, 1, "3", nullptr, false), 0);
  // This test writes no record for user 1, yet the owner passes.
  EXPECT_EQ(rights.check(1, 2, kScheduleRightDelete, "1", nullptr, false), 0);
}

}  // namespace
}  // namespace tlv
