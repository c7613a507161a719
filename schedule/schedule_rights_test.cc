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
    put_lines("user/index",
              "object 1\n_lastid=14\n_item=7\n_item=9\n_item=10\n_item=11\n_item=12\n_item=13\n_item=14\nend\n");
    for (const char* id : {"7", "9", "10", "11", "12", "13", "14"}) {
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

  // The operation on entry `id` by the user (0: a guest): its answer.
  static int run(const std::string& op, int user, int id = 2) {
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
    if (op == "modify") return e.modify(id, seven, 0, acting, "", "", nullptr, true, nullptr);
    if (op == "modify one day") return e.modify(id, seven, 0, acting, "1", "20240117", nullptr, true, nullptr);
    if (op == "modify from a day") return e.modify(id, seven, 0, acting, "2", "20240117", nullptr, true, nullptr);
    if (op == "remove") return e.remove(id, seven, nullptr, acting, "", "", 0, nullptr);
    if (op == "remove one day") return e.remove(id, seven, nullptr, acting, "1", "20240117", 0, nullptr);
    if (op == "remove from a day") return e.remove(id, seven, nullptr, acting, "2", "20240117", 0, nullptr);
    if (op == "hand over") {
      const int rc = sched_hand_over_entry(actor, seven, id, {1, 0});
      return rc == 1 ? 0 : rc;
    }
    return -1;
  }

  struct Row {
    const char* who;
    int user;
    std::vector<bool> allowed;  // in the order of the operations
  };
  // Each operation on entry `id` by each row's user, from `start`: an
  // allowed one succeeds and changes files, the others are refused with
  // the rights code and change none.
  void expect_table(const std::vector<std::string>& ops, const std::vector<Row>& rows, int id,
                    const schedule_test::Snapshot& start) {
    for (const Row& row : rows) {
      for (std::size_t i = 0; i < ops.size(); ++i) {
        const std::string what = std::string(row.who) + ": " + ops[i];
        restore(start);
        app_unload_config();
        const int rc = run(ops[i], row.user, id);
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
};

TEST_F(ScheduleRightsTest, ChangesOfAnotherUsersEntryFollowTheOwnersAccessList) {
  const schedule_test::Snapshot start = snapshot();
  const std::vector<std::string> ops = {"modify", "modify one day", "remove", "remove one day"};
  const std::vector<Row> rows = {
      {"the owner", 7, {true, true, true, true}},
      {"the registrant", 11, {true, true, true, true}},
      {"a user who may change", 9, {true, true, false, false}},
      {"a user who may delete", 10, {false, false, true, true}},
      {"a user the list does not name", 12, {false, false, false, false}},
      {"a system administrator", 13, {true, true, true, true}},
      {"a guest", 0, {false, false, false, false}},
  };
  expect_table(ops, rows, 2, start);
}

// Entry 3, which user 11 registered with user 14: the owner's list decides
// for every user but the owner, the registrant and an administrator, for the
// participant acting on the owner's entry too. A hand-over (to user 14's
// copy, whose schedule users 7, 10 and 11 may change) needs the delete right
// on the owner's schedule.
TEST_F(ScheduleRightsTest, ChangesOfASharedEntryAndHandOversFollowTheOwnersAccessList) {
  put_lines("user/14/schacc",
            "object 1\naccesskind=3\nobject user\n_item=7\n_item=10\n_item=11\nend\n"
            "object uaccess\n_item=4\n_item=4\n_item=4\nend\nend\n");
  ASSERT_EQ(schedule_crash::log_in("11"), 0);
  UserRecord seven;
  seven.load_by_id(7);
  UserRecord eleven;
  eleven.load_by_id(11);
  UserScheduleEntry shared;
  schedule_crash::Fields fields = kOwnSeries;
  fields.emplace_back("otherto", "14");
  schedule_crash::fill(shared, "7", fields, 1, 0);
  ASSERT_EQ(shared.add(seven, nullptr, &eleven, nullptr, true, nullptr), 0);
  ASSERT_EQ(shared.id(), 3);
  app_unload_config();
  const schedule_test::Snapshot start = snapshot();
  const std::vector<std::string> ops = {"modify",         "modify one day", "modify from a day", "remove",
                                        "remove one day", "remove from a day", "hand over"};
  const std::vector<Row> rows = {
      {"the owner", 7, {true, true, true, true, true, true, true}},
      {"the registrant", 11, {true, true, true, true, true, true, true}},
      {"a participant", 14, {false, false, false, false, false, false, false}},
      {"a user who may change", 9, {true, true, true, false, false, false, false}},
      {"a user who may delete", 10, {false, false, false, true, true, true, true}},
      {"a user the list does not name", 12, {false, false, false, false, false, false, false}},
      {"a system administrator", 13, {true, true, true, true, true, true, true}},
      {"a guest", 0, {false, false, false, false, false, false, false}},
  };
  expect_table(ops, rows, 3, start);
  // On his own copy the participant keeps what he has: he leaves it.
  restore(start);
  ASSERT_EQ(schedule_crash::log_in("14"), 0);
  UserRecord fourteen;
  fourteen.load_by_id(14);
  EXPECT_EQ(sched_leave_copy(fourteen, schedule_crash::copy_id_of("14"), {1, 0}), 0);
  EXPECT_EQ(schedule_crash::copy_id_of("14"), 0);
}

}  // namespace
}  // namespace tlv
