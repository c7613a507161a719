// Who may change or remove an entry of another user's schedule: the
// owner's access list, the registrant and administrators, through the
// real operations; a refusal changes no file.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/access_rights.h"
#include "schedule/schedule_crash_test_support.h"
#include "schedule/schedule_test_support.h"

namespace tlv {
namespace {

// A weekly series of Wednesdays in January, with nobody else.
const schedule_crash::Fields kOwnSeries = {{"startdate", "20240103"}, {"enddate", "20240131"}, {"repeat", "2"},
                                           {"everyweek", "0"},        {"everyweekday", "3"},   {"repeatlimit", "2"},
                                           {"starttime", "1000"},     {"endtime", "1100"},     {"event", "own"}};

class ScheduleRightsTest : public schedule_test::ScheduleTest {
 protected:
  void SetUp() override {
    ScheduleTest::SetUp();
    schedule_crash::set_clock();
    put_lines("user/index", "object 1\n_lastid=13\n_item=7\n_item=9\n_item=10\n_item=11\n_item=12\n_item=13\nend\n");
    for (const char* id : {"7", "9", "10", "11", "12", "13"}) {
      put_lines(std::string("user/") + id + "/info",
                std::string("object ") + id + "\nName=user" + id + "\nlevel=" + (id[1] == '3' ? "1" : "0") + "\nend\n");
    }
    // User 9 may change, user 10 may delete; 12 is not listed; 13 is an administrator.
    put_lines("user/7/schacc",
              "object 1\naccesskind=3\nobject user\n_item=9\n_item=10\nend\nobject uaccess\n_item=4\n_item=8\nend\nend\n");
    // Entry 2 of user 7, registered by user 11.
    ASSERT_EQ(schedule_crash::log_in("11"), 0);
    UserRecord seven;
    seven.load_by_id(7);
    UserRecord eleven;
    eleven.load_by_id(11);
    UserScheduleEntry first;
    schedule_crash::fill(first, "7", kOwnSeries, 1, 0);
    ASSERT_EQ(first.add(seven, nullptr, &seven, nullptr, true, nullptr), 0);
    UserScheduleEntry second;
    schedule_crash::fill(second, "7", kOwnSeries, 1, 0);
    ASSERT_EQ(second.add(seven, nullptr, &eleven, nullptr, true, nullptr), 0);
    ASSERT_EQ(second.id(), 2);
    app_unload_config();
  }

  // The operation on entry 2 by the user (0: a guest): its answer.
  static int run(const std::string& op, int user) {
    UserRecord seven;
    seven.load_by_id(7);
    UserRecord actor;
    if (user != 0) {
      EXPECT_EQ(schedule_crash::log_in(std::to_string(user).c_str()), 0);
      actor.load_by_id(user);
    }
    const UserRecord* acting = user != 0 ? &actor : nullptr;
    UserScheduleEntry e;
    schedule_crash::Fields moved = kOwnSeries;
    moved[6] = {"starttime", "1500"};
    moved[7] = {"endtime", "1600"};
    schedule_crash::fill(e, "7", op.starts_with("modify") ? moved : schedule_crash::Fields{}, 1, 0);
    if (op == "modify") return e.modify(2, seven, 0, acting, "", "", nullptr, true, nullptr);
    if (op == "modify one day") return e.modify(2, seven, 0, acting, "1", "20240117", nullptr, true, nullptr);
    if (op == "remove") return e.remove(2, seven, nullptr, acting, "", "", 0, nullptr);
    if (op == "remove one day") return e.remove(2, seven, nullptr, acting, "1", "20240117", 0, nullptr);
    return -1;
  }
};

TEST_F(ScheduleRightsTest, ChangesOfAnotherUsersEntryFollowTheOwnersAccessList) {
  const schedule_test::Snapshot start = snapshot();
  const std::vector<std::string> ops = {"modify", "modify one day", "remove", "remove one day"};
  const struct Row {
    const char* who;
    int user;
    std::vector<bool> allowed;  // in the order of ops
  } rows[] = {
      {"the owner", 7, {true, true, true, true}},
      {"the registrant", 11, {true, true, true, true}},
      {"a user who may change", 9, {true, true, false, false}},
      {"a user who may delete", 10, {false, false, true, true}},
      {"a user the list does not name", 12, {false, false, false, false}},
      {"a system administrator", 13, {true, true, true, true}},
      {"a guest", 0, {false, false, false, false}},
  };
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < ops.size(); ++i) {
      const std::string what = std::string(row.who) + ": " + ops[i];
      restore(start);
      app_unload_config();
      const int rc = run(ops[i], row.user);
      if (row.allowed[i]) {
        EXPECT_EQ(rc, 0) << what;
        EXPECT_NE(snapshot(), start) << what;
      } else {
        EXPECT_EQ(rc, kAccessRefused) << what;
        EXPECT_EQ(snapshot(), start) << what;
      }
    }
  }
}

}  // namespace
}  // namespace tlv
