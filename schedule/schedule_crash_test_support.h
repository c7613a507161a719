// The schedule changes that span several files, as the crash tests run them:
// in the test's own process (faults injected at each call) and in
// schedule_crash_helper (a process that dies at each call or is killed at a
// random moment). Every case starts from the same installation: users 7 to
// 10, the schedules of 7 and 9 open to user 8 and user 8's to user 7 for
// changing and deleting, and, for
// the changes of an existing entry, user 7's weekly series shared with users
// 8 and 9, group 3 and facility 6, with a reminder.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "records/app_config.h"
#include "records/user_record.h"
#include "schedule/facility_schedule_entry.h"
#include "schedule/process_state_test_support.h"
#include "schedule/shared_changes.h"
#include "schedule/user_schedule_entry.h"
#include "store/data_store.h"

namespace tlv::schedule_crash {

using Fields = std::vector<std::pair<const char*, const char*>>;

// Under the address sanitizer every fork and process start costs about a
// second: the process tests there look at a sample of their deaths and
// rounds, the developer build at all of them.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// `want` of the n items, spread evenly from the first to the last (all of
// them when there are no more).
inline std::vector<int> spread(int n, int want) {
  std::vector<int> out;
  for (int k = 0; k < (n <= want ? n : want); ++k) {
    const int i = n <= want ? k : k * (n - 1) / (want - 1);
    if (out.empty() || out.back() != i) out.push_back(i);
  }
  return out;
}

// The files of the installation every case starts from (LF lines).
inline std::vector<std::pair<std::string, std::string>> base_files() {
  std::vector<std::pair<std::string, std::string>> out = {
      {"user/index", "object 1\n_lastid=10\n_item=7\n_item=8\n_item=9\n_item=10\nend\n"},
      {"user/7/schacc",
       "object 1\naccesskind=3\nobject user\n_item=8\nend\nobject uaccess\n_item=15\nend\nend\n"},
      {"user/8/schacc",
       "object 1\naccesskind=3\nobject user\n_item=7\nend\nobject uaccess\n_item=15\nend\nend\n"},
      {"user/9/schacc",
       "object 1\naccesskind=3\nobject user\n_item=8\nend\nobject uaccess\n_item=15\nend\nend\n"}};
  for (const char* id : {"7", "8", "9", "10"}) {
    out.emplace_back(std::string("user/") + id + "/info", std::string("object ") + id + "\nName=user" + id + "\nend\n");
  }
  return out;
}

// The clock of every case: 2 January 2024, 9:00 local time.
inline void set_clock() {
  std::tm t{};
  t.tm_year = 124;
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 9;
  t.tm_isdst = -1;
  platform::testing::set_clock(std::mktime(&t));
}

// User 7's weekly series (Wednesdays of January to March) with everyone.
inline const Fields kSeries = {{"startdate", "20240103"}, {"enddate", "20240327"}, {"repeat", "2"},
                               {"everyweek", "0"},        {"everyweekday", "3"},   {"repeatlimit", "2"},
                               {"starttime", "1000"},     {"endtime", "1100"},     {"otherto", "8"},
                               {"otherto", "9"},          {"gids", "3"},           {"pids", "6"},
                               {"alarm", "1"},            {"alarmtime", "30"},     {"event", "weekly"}};

struct Users {
  UserRecord seven;
  UserRecord eight;
  Users() {
    seven.load_by_id(7);
    eight.load_by_id(8);
  }
};

// The request's user, as the facility's rules need one: the configuration
// loaded afresh and the user logged in. 0 or the load's code.
inline int log_in(const char* user_id) {
  app_unload_config();
  if (int rc = app_load_config(); rc != 0) return rc;
  return app_load_user_context(user_id, "");
}

// An entry of `owner` with the case's retry settings, filled from fields.
inline void fill(ScheduleEntry& e, const char* owner, const Fields& fields, int tries, int wait_seconds) {
  e.set_owner(owner);
  e.store_retry = {.tries = tries, .wait_seconds = wait_seconds};
  for (const auto& [key, text] : fields) e.set_field(key, text);
}

// The series with the day and the participants changed as a modify posts them.
inline Fields changed_series(const char* start, const char* end) {
  Fields f = kSeries;
  f[6] = {"starttime", start};
  f[7] = {"endtime", end};
  f[9] = {"otherto", "10"};  // user 9 dropped, user 10 added
  return f;
}

// The names of the cases, each one change of several files.
inline const std::vector<std::string>& case_names() {
  static const std::vector<std::string> names = {"add",        "modify",       "remove", "edit-day", "edit-later",
                                                 "remove-day", "remove-later", "leave",  "handover", "through-source"};
  return names;
}

// Whether the case starts from user 7's series.
inline bool needs_series(const std::string& name) { return name != "add"; }

// Adds user 7's series: the starting point of every case but "add".
inline int add_series(int tries = 1, int wait_seconds = 0) {
  if (int rc = log_in("7"); rc != 0) return rc;
  facility_rules_reset();
  Users users;
  UserScheduleEntry e;
  fill(e, "7", kSeries, tries, wait_seconds);
  return e.add(users.seven, nullptr, &users.seven, nullptr, true, nullptr);
}

// The id of user u's copy of the series (its first record).
inline int copy_id_of(const char* u) {
  UserScheduleEntry copy;
  copy.set_owner(u);
  DataStore store;
  return store.load_first(copy) == 0 ? copy.id() : 0;
}

// Runs the case; its answer.
inline int run_case(const std::string& name, int tries = 1, int wait_seconds = 0) {
  if (name == "add") return add_series(tries, wait_seconds);
  const char* actor = name == "leave" ? "9" : name == "through-source" ? "8" : "7";
  if (int rc = log_in(actor); rc != 0) return rc;
  facility_rules_reset();  // every run reads the facility afresh
  Users users;
  UserScheduleEntry e;
  if (name == "modify") {
    fill(e, "7", changed_series("1400", "1500"), tries, wait_seconds);
    return e.modify(1, users.seven, 0, &users.seven, "", "", nullptr, true, nullptr);
  }
  if (name == "remove") {
    fill(e, "7", {}, tries, wait_seconds);
    return e.remove(1, users.seven, nullptr, &users.seven, "", "", 0, nullptr);
  }
  if (name == "edit-day") {
    fill(e, "7", changed_series("1500", "1600"), tries, wait_seconds);
    return e.modify(1, users.seven, 0, &users.seven, "1", "20240117", nullptr, true, nullptr);
  }
  if (name == "edit-later") {  // this day and the later ones
    fill(e, "7", changed_series("1500", "1600"), tries, wait_seconds);
    return e.modify(1, users.seven, 0, &users.seven, "2", "20240117", nullptr, true, nullptr);
  }
  if (name == "remove-day") {
    fill(e, "7", {}, tries, wait_seconds);
    return e.remove(1, users.seven, nullptr, &users.seven, "1", "20240117", 0, nullptr);
  }
  if (name == "remove-later") {
    fill(e, "7", {}, tries, wait_seconds);
    return e.remove(1, users.seven, nullptr, &users.seven, "2", "20240117", 0, nullptr);
  }
  if (name == "leave") {
    const int copy = copy_id_of("9");
    UserRecord nine;
    nine.load_by_id(9);
    return sched_leave_copy(nine, copy, {tries, wait_seconds});
  }
  if (name == "handover") {
    const int rc = sched_hand_over_entry(users.seven, users.seven, 1, {tries, wait_seconds});
    return rc == 1 ? 0 : (rc == 0 ? -1 : rc);
  }
  if (name == "through-source") {
    // User 8, allowed to change user 7's schedule, moves his copy: the
    // change goes through the source to every copy.
    const int copy = copy_id_of("8");
    Fields f = kSeries;
    f[6] = {"starttime", "1300"};
    f[7] = {"endtime", "1400"};
    fill(e, "8", f, tries, wait_seconds);
    return e.modify(copy, users.eight, 0, &users.eight, "", "", nullptr, true, nullptr);
  }
  return -99;
}

}  // namespace tlv::schedule_crash
