// A negative id in an entry's group list names a personal group of the
// list's user: the owner of a personal entry, the user of a personal
// group's entry; a public group's list names none.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "schedule/group_schedule_entry.h"
#include "schedule/schedule_test_support.h"
#include "schedule/user_schedule_entry.h"
#include "store/codes.h"

namespace tlv {
namespace {

class GroupCopyOwnerTest : public schedule_test::ScheduleTest {};

TEST_F(GroupCopyOwnerTest, ANegativeGroupIdIsAPersonalGroupOfTheListsUser) {
  UserScheduleEntry personal;
  personal.set_owner("7");
  GroupScheduleEntry public_group;
  public_group.set_owner("3");
  UserGroupScheduleEntry personal_group;
  personal_group.set_owner("-4");
  personal_group.set_user("12");
  const struct {
    const char* what;
    ScheduleEntry* source;
    const char* group;
    int rc;
    const char* path;
  } cases[] = {
      {"a person's entry, his group 5", &personal, "-5", 0, "user/7/group/5/schedule"},
      {"a person's entry, public group 5", &personal, "5", 0, "group/5/schedule"},
      {"a personal group's entry, its user's group 5", &personal_group, "-5", 0, "user/12/group/5/schedule"},
      {"a public group's entry, public group 5", &public_group, "5", 0, "group/5/schedule"},
      {"a public group's entry, a personal group", &public_group, "-5", kNoOwner, ""},
  };
  for (const auto& c : cases) {
    std::unique_ptr<ScheduleEntry> copy;
    ASSERT_EQ(c.source->make_copy(copy, "g", false, false), 0) << c.what;
    ASSERT_EQ(copy->set_owner(c.group), 0) << c.what;
    std::string path;
    EXPECT_EQ(copy->path(path), c.rc) << c.what;
    if (c.rc == 0) {
      EXPECT_EQ(path, c.path) << c.what;
    }
  }
}

}  // namespace
}  // namespace tlv
