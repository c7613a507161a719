/*
 * Books facility 6 under changing rules and checks the answered code together with the files on
 * disk. The fixture sets the clock and writes the users, holiday and group; a test then writes the
 * facility's record, logs a user in and books directly or through a user's own entry. Snapshots
 * show that a refusal wrote nothing and put the files back between cases. The rules switch and the
 * cached facility live in the process, so the order of resets, file writes and bookings matters.
 * Helper processes cover what has to hold between processes.
 */
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cgi/form_input.h"
#include "page/startup.h"
#include "platform/platform.h"
#include "records/app_config.h"
#include "records/catalog.h"
#include "records/user_record.h"
#include "facility/facility_info.h"
#include "schedule/codes.h"
#include "schedule/facility_schedule_entry.h"
#include "schedule/schedule_test_support.h"
#include "schedule/user_schedule_entry.h"

namespace tlv {
namespace {

namespace fs = std::filesystem;
using Fields = std::vector<std::pair<const char*, const char*>>;

// Facility 6 in group 3; today is Tuesday 2 January 2024, 10:00; 8 January
// is a holiday; Saturday and Sunday are rest days.
class FacilityRulesTest : public schedule_test::ScheduleTest {
 protected:
  void SetUp() override {
    ScheduleTest::SetUp();
    // The reservation limit counts from this date: with reservlimit=2, 1 March still passes and 2
    // March is refused.
    set_now(2024, 1, 2, 10);
    // User 10 alone gets level 1. User 8 stays without any right over the facility, so the rules
    // bind him in the tests below.
    for (const char* id : {"8", "9", "10", "11"}) {
      put_lines(std::string("user/") + id + "/info", std::string("object ") + id + "\nName=user" + id +
                                                         "\nlevel=" + (std::string(id) == "10" ? "1" : "0") +
                                                         "\nend\n");
    }
    // The item 0 makes user 9 an administrator of every facility. User 11 has item 4, which counts
    // where the facility's managegroup object names 4 as well.
    put_lines("user/9/setubi/admingroup", "object 9\n_item=0\nend\n");
    put_lines("user/11/setubi/admingroup", "object 11\n_item=4\nend\n");
    put_lines("schedule/holiday/2024", "object 1\nmonth=1\nday=8\nName=Seijin\nend\n");
    // These hours and this use time apply when the facility's record names assigngroup=3 and gives
    // none of its own.
    put_lines("setubi/group/3/info", "object 3\nName=Cars\nstarttime=1300\nendtime=1500\nusetime=1\nend\n");
    facility_.set_id(6);
  }
  // The rules go in front of the closing "end" line, so a text that is not empty has to finish
  // with a line break.
  void put_facility(const std::string& rules) {
    put_lines("setubi/plant/6/info", "object 6\nName=Room\n" + rules + "end\n");
  }
  std::unique_ptr<FacilityScheduleEntry> reservation(const Fields& fields) {
    auto e = std::make_unique<FacilityScheduleEntry>();
    e->set_owner("6");
    // One try without a wait, so that a file that cannot be had shows up as a failure at once and
    // does not slow the test.
    e->store_retry = {.tries = 1, .wait_seconds = 0};
    // A refused field marks the test as failed, but the entry is still handed back and booked.
    for (const auto& [key, text] : fields) EXPECT_EQ(e->set_field(key, text), 0) << key << "=" << text;
    return e;
  }
  int reserve(const Fields& fields) {
    return reservation(fields)->add(facility_, nullptr, app_current_user(), nullptr, false, nullptr);
  }

  FacilityInfo facility_;
};

// The use time is in hours and the limit in months: from 1000, an end at 1300 fits usetime=3 and
// 1310 does not.
constexpr const char* kWindowRules = "starttime=0900\nendtime=1800\nusetime=3\nreservlimit=2\nholidayuse=0\n";

struct RuleCase {
  const char* name;
  const char* rules;  // of facility 6
  Fields fields;
  // Also used by the switched-off test to pick the rows it runs again.
  int expected;
};

// An empty start or end leaves its key out, which makes an all-day entry when both are empty. With
// both given, the times sit at indexes 3 and 4, where a later test replaces them.
Fields on(const char* date, const char* start, const char* end) {
  Fields f = {{"startdate", date}, {"enddate", date}, {"event", "meeting"}};
  if (*start != '\0') f.push_back({"starttime", start});
  if (*end != '\0') f.push_back({"endtime", end});
  return f;
}

// 0800-1000 on the day, as the helper program books it.
Fields on_day(const char* date) { return on(date, "0800", "1000"); }

// The Mondays are 1, 8, 15, 22 and 29 January, and the 8th is the fixture's holiday. Naming it as
// deldate takes that day out of the series.
Fields weekly_mondays(const char* deldate) {
  Fields f = {{"startdate", "20240101"}, {"enddate", "20240131"}, {"starttime", "1000"}, {"endtime", "1100"},
              {"repeat", "2"},           {"everyweek", "0"},      {"everyweekday", "1"}, {"repeatlimit", "2"},
              {"event", "weekly"}};
  if (deldate != nullptr) f.push_back({"deldates", deldate});
  return f;
}

// Built on the first call and shared by two tests. Rows that aim at one rule keep the others out
// of the way: the Saturday at the limit allows holiday use, so that the limit is what refuses it.
// An end of 2400 counts as midnight, making 2200-2400 two hours: enough for usetime=2, too long
// for usetime=1. Without an end, a weekly Wednesday passes, but a weekly Saturday or a daily
// repeat meets a rest day. A record without a holidayuse line does not refuse a Saturday.
const std::vector<RuleCase>& rule_cases() {
  static const std::vector<RuleCase> cases = {
      {"inside the window", kWindowRules, on("20240110", "1000", "1200"), 0},
      {"the whole window", "starttime=0900\nendtime=1800\nholidayuse=0\n", on("20240110", "0900", "1800"), 0},
      {"starts before the window", kWindowRules, on("20240110", "0800", "1000"), kReservationOutsideHours},
      {"ends after the window", kWindowRules, on("20240110", "1700", "1810"), kReservationOutsideHours},
      {"all day under a window", kWindowRules, on("20240110", "", ""), kReservationOutsideHours},
      {"over two days under a window", kWindowRules,
       {{"startdate", "20240110"}, {"enddate", "20240111"}, {"starttime", "1000"}, {"endtime", "1100"},
        {"event", "x"}},
       kReservationOutsideHours},
      {"the group's window", "assigngroup=3\nholidayuse=1\n", on("20240110", "1000", "1100"), kReservationOutsideHours},
      {"inside the group's window", "assigngroup=3\nholidayuse=1\n", on("20240110", "1300", "1400"), 0},
      {"over the group's use time", "assigngroup=3\nholidayuse=1\n", on("20240110", "1300", "1410"),
       kReservationTooLong},
      {"at the use time", kWindowRules, on("20240110", "1000", "1300"), 0},
      {"over the use time", kWindowRules, on("20240110", "1000", "1310"), kReservationTooLong},
      {"to midnight over the use time", "usetime=2\nholidayuse=1\n", on("20240110", "2200", "2400"), 0},
      {"midnight counts as the next day", "usetime=1\nholidayuse=1\n", on("20240110", "2200", "2400"),
       kReservationTooLong},
      {"the day before the limit", kWindowRules, on("20240301", "1000", "1100"), 0},
      {"at the limit on a Saturday", "starttime=0900\nendtime=1800\nreservlimit=2\nholidayuse=1\n", on("20240302", "1000", "1100"), kEntryBeyondLimit},
      {"repeating without an end", "starttime=0900\nendtime=1800\nreservlimit=2\nholidayuse=1\n",
       {{"startdate", "20240110"}, {"starttime", "1000"}, {"endtime", "1100"}, {"repeat", "1"}, {"event", "x"}},
       kEntryBeyondLimit},
      {"in the past", kWindowRules, on("20231227", "1000", "1100"), 0},
      {"on a holiday", kWindowRules, on("20240108", "1000", "1100"), kReservationOnHoliday},
      {"on a rest day", kWindowRules, on("20240113", "1000", "1100"), kReservationOnHoliday},
      {"Friday to Monday", "holidayuse=0\n",
       {{"startdate", "20240112"}, {"enddate", "20240115"}, {"event", "x"}},
       kReservationOnHoliday},
      {"on a holiday, holidays allowed", "starttime=0900\nendtime=1800\nholidayuse=1\n",
       on("20240108", "1000", "1100"), 0},
      {"on a rest day, holidays allowed", "holidayuse=1\n", on("20240113", "1000", "1100"), 0},
      {"stored before the holiday rule", "", on("20240113", "1000", "1100"), 0},
      {"Mondays over a holiday", "holidayuse=0\n", weekly_mondays(nullptr), kReservationOnHoliday},
      {"Mondays without the holiday", "holidayuse=0\n", weekly_mondays("20240108"), 0},
      {"every Saturday without an end", "holidayuse=0\n",
       {{"startdate", "20240113"}, {"starttime", "1000"}, {"endtime", "1100"}, {"repeat", "2"},
        {"everyweek", "0"}, {"everyweekday", "6"}, {"event", "x"}},
       kReservationOnHoliday},
      {"every day without an end", "holidayuse=0\n",
       {{"startdate", "20240110"}, {"starttime", "1000"}, {"endtime", "1100"}, {"repeat", "1"}, {"event", "x"}},
       kReservationOnHoliday},
      {"every Wednesday without an end", "holidayuse=0\n",
       {{"startdate", "20240110"}, {"starttime", "1000"}, {"endtime", "1100"}, {"repeat", "2"},
        {"everyweek", "0"}, {"everyweekday", "3"}, {"event", "x"}},
       0},
      {"nothing to show", "holidayuse=1\n", {{"startdate", "20240110"}, {"enddate", "20240110"}, {"starttime", "1000"}},
       kReservationEmpty},
      {"only a level", "holidayuse=1\n",
       {{"startdate", "20240110"}, {"enddate", "20240110"}, {"starttime", "1000"}, {"level", "0"}},
       0},
      {"not on the unit", "holidayuse=1\n", on("20240110", "0905", "1000"), kFacilityNot10Minutes},
  };
  return cases;
}

TEST_F(FacilityRulesTest, ReservationsAgainstTheFacilitysRules) {
  log_in("8");
  for (const RuleCase& c : rule_cases()) {
    SCOPED_TRACE(c.name);
    // The facility may still be cached from the row before, whose rules would then judge this one.
    facility_rules_reset();
    put_facility(c.rules);
    // Taken after the facility's record is written, so that it holds the row's rules but no
    // booking.
    const auto before = snapshot();
    EXPECT_EQ(reserve(c.fields), c.expected);
    if (c.expected != 0) {
      EXPECT_EQ(snapshot(), before);
    } else {
      expect_canonical("setubi/plant/6/schedule");
    }
    // Many rows book 10 January around 1000, so a booking left in place would overlap with those
    // of later rows.
    restore(before);
  }
}

// A hand-edited holiday record that does not read is passed over: the
// holiday check still decides on the year's other holidays.
TEST_F(FacilityRulesTest, BadHolidayRecordLeavesTheOthersDeciding) {
  log_in("8");
  // The unreadable record stands first, so a load that gave up there would miss the 8th.
  put_lines("schedule/holiday/2024",
            "object 1\nmonth=13\nday=40\nName=bad\nend\nobject 2\nmonth=1\nday=8\nName=Seijin\nend\n");
  put_facility(kWindowRules);
  // The 8th shows that the good record still counts, the 10th that the bad one does not close the
  // facility on other days.
  for (const auto& [date, expected] : {std::pair{"20240108", kReservationOnHoliday}, {"20240110", 0}}) {
    SCOPED_TRACE(date);
    facility_rules_reset();
    const auto before = snapshot();
    EXPECT_EQ(reserve(on(date, "1000", "1100")), expected);
    restore(before);
  }
}

TEST_F(FacilityRulesTest, AdministratorsAreExempt) {
  put_facility("starttime=0900\nendtime=1800\nusetime=1\nreservlimit=1\nholidayuse=0\nobject managegroup\n"
               "_item=4\nend\n");
  // A system administrator, an administrator of every facility, one of a managing group.
  for (const char* user : {"10", "9", "11"}) {
    SCOPED_TRACE(user);
    facility_rules_reset();
    log_in(user);
    const auto before = snapshot();
    // A Saturday from 0600 to 2000 breaks the hours, the use time and the rest day rule in one
    // booking.
    EXPECT_EQ(reserve(on("20240113", "0600", "2000")), 0);
    // 1 June lies far past the limit of one month.
    EXPECT_EQ(reserve(on("20240601", "0600", "2000")), 0);
    restore(before);
    // The configuration is unloaded before the next user logs in, so that each of the three starts
    // from a load of their own.
    app_unload_config();
  }
  // A list loaded for one user is not answered for another.
  log_in("8");
  // Fourteen hours are over the use time too, but the hours of the day are the refusal answered.
  EXPECT_EQ(reserve(on("20240110", "0600", "2000")), kReservationOutsideHours);
}

TEST_F(FacilityRulesTest, SwitchedOffTheRulesLetEveryReservationPassUntilTheNextRequest) {
  log_in("8");
  FacilityScheduleEntry().disable_facility_rules();
  for (const RuleCase& c : rule_cases()) {
    // The switch is tested on the hours, the use time, the limit and the holiday rule. Rows
    // refused for an empty entry or a time off the unit are left out, as are those that pass
    // anyway.
    if (c.expected != kReservationOutsideHours && c.expected != kReservationTooLong &&
        c.expected != kEntryBeyondLimit && c.expected != kReservationOnHoliday) {
      continue;
    }
    SCOPED_TRACE(c.name);
    // No facility_rules_reset() in this loop, unlike in the tests above: it would switch the rules
    // on again.
    put_facility(c.rules);
    const auto before = snapshot();
    EXPECT_EQ(reserve(c.fields), 0);
    restore(before);
  }
  // The reset stands for the start of the next request, after which a booking at 0800 is held to
  // the window again.
  facility_rules_reset();
  put_facility(kWindowRules);
  EXPECT_EQ(reserve(on("20240110", "0800", "1000")), kReservationOutsideHours);
}

TEST_F(FacilityRulesTest, TheSwitchHoldsForTheRestOfItsOwnProcessOnly) {
  // Without a use time or limit, and with holidays allowed, the window is the one rule that can
  // refuse 0800-1000, even on Saturday the 13th.
  put_facility("starttime=0900\nendtime=1800\nholidayuse=1\n");
  log_in("8");
  // One process switches the rules off and books before the window.
  store_test::HelperProcess off({base_, "8", "off", "20240110", "20240112"}, "facility_reserve_helper");
  ASSERT_TRUE(off.started());
  // Once it is ready, the helper has switched its rules off and made its first booking, and it
  // stays alive while the others try.
  ASSERT_TRUE(off.wait_ready());
  // Meanwhile another process and this one are still held to the window.
  store_test::HelperProcess on({base_, "8", "on", "20240111", "20240113"}, "facility_reserve_helper");
  ASSERT_TRUE(on.started());
  // Released without waiting for its ready line, so that line is still part of the output read
  // below.
  on.release();
  const std::string refused = std::to_string(kReservationOutsideHours);
  EXPECT_EQ(on.read_rest(), "ready\n" + refused + " " + refused + "\n");
  EXPECT_EQ(on.wait(), 0);
  EXPECT_EQ(reserve(on_day("20240115")), kReservationOutsideHours);
  // The first process books again later: the switch is still off there.
  off.release();
  EXPECT_EQ(off.read_rest(), "\n0 0\n");  // the rest of its "ready" line, then its codes
  EXPECT_EQ(off.wait(), 0);
  // Each attempt has a date of its own, so the file shows which of them got through.
  const std::string file = get("setubi/plant/6/schedule");
  for (const char* day : {"20240110", "20240112"}) {
    EXPECT_NE(file.find(std::string("startdate=") + day), std::string::npos) << day;
  }
  for (const char* day : {"20240111", "20240113", "20240115"}) {
    EXPECT_EQ(file.find(std::string("startdate=") + day), std::string::npos) << day;
  }
  expect_canonical("setubi/plant/6/schedule");
}

TEST_F(FacilityRulesTest, TheRequestsShutDownForgetsTheSwitchAndTheCachedFacility) {
  log_in("8");
  put_facility("holidayuse=1\n");
  // Books at 0800 under rules without a window, so that the facility is read and held in this
  // process before its record changes.
  ASSERT_EQ(reserve(on("20240110", "0800", "0900")), 0);
  FacilityScheduleEntry().disable_facility_rules();
  // The record changes without a facility_rules_reset(), so it is left to the shutdown to make the
  // new rules count.
  put_facility(kWindowRules);
  FormInput form;
  EXPECT_EQ(app_shutdown_request(form), 0);
  EXPECT_TRUE(facility_rules_enabled());
  // The next request reads the facility's new rules.
  log_in("8");
  // Another day than the first booking, so that an overlap cannot be the reason for the refusal.
  EXPECT_EQ(reserve(on("20240111", "0800", "0900")), kReservationOutsideHours);
}

// log_in() is left out on purpose. The booking fits the window, the use time and the limit on a
// working day, so the missing user is what refuses it.
TEST_F(FacilityRulesTest, NobodyLoggedInIsRefused) {
  put_facility(kWindowRules);
  const auto before = snapshot();
  EXPECT_EQ(reserve(on("20240110", "1000", "1100")), kReservationNoUser);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(FacilityRulesTest, PastReservationsAreKeptWhenTheSettingsSaySo) {
  log_in("8");
  put_facility("holidayuse=1\n");
  // At 10:00 on 2 January the first reservation ended the day before, while the second runs until
  // 11:00 and so does not count as past.
  put_lines("setubi/plant/6/schedule", "object 1\nstartdate=20240101\nenddate=20240101\nstarttime=1000\n"
                                       "endtime=1100\nevent=old\nentry=8\nend\n"
                                       "object 2\nstartdate=20240102\nenddate=20240102\nstarttime=0900\n"
                                       "endtime=1100\nevent=today\nentry=8\nend\n");
  struct Change {
    const char* name;
    int id;
    bool remove;
    int expected_kept;  // with datadel=0
  };
  const Change changes[] = {{"change yesterday's", 1, false, kReservationPast},
                            {"delete yesterday's", 1, true, kReservationPast},
                            {"change one still running", 2, false, 0},
                            {"delete one still running", 2, true, 0}};
  const Fields changed = on("20240103", "1000", "1100");
  // datadel=0 alone keeps past reservations; without a settings file they can be changed and
  // removed as with datadel=1.
  for (const char* setting : std::vector<const char*>{"datadel=0\n", "datadel=1\n", nullptr}) {
    for (const Change& c : changes) {
      SCOPED_TRACE(std::string(c.name) + " " + (setting != nullptr ? setting : "no settings"));
      facility_rules_reset();
      if (setting != nullptr) put_lines("setubi/setting", std::string("object 1\n") + setting + "end\n");
      // The settings file is already part of this snapshot, which is why it is removed separately
      // after the restore.
      const auto before = snapshot();
      auto e = reservation(changed);
      const int rc = c.remove ? e->remove(c.id, facility_, nullptr, app_current_user(), "", "", 0, nullptr)
                              : e->modify(c.id, facility_, 0, app_current_user(), "", "", nullptr, false, nullptr);
      const bool kept = setting != nullptr && std::string(setting) == "datadel=0\n";
      EXPECT_EQ(rc, kept ? c.expected_kept : 0);
      if (rc != 0) {
        EXPECT_EQ(snapshot(), before);
      }
      restore(before);
      std::filesystem::remove(data("setubi/setting"));
    }
  }
}

// ---- Reservations through a user's entry ----------------------------------------------

class FacilityReservationTest : public FacilityRulesTest {
 protected:
  // Like reservation(), but the entry belongs to user 8; the facility comes in through the pids
  // field.
  std::unique_ptr<UserScheduleEntry> user_entry(const Fields& fields) {
    auto e = std::make_unique<UserScheduleEntry>();
    e->set_owner("8");
    e->store_retry = {.tries = 1, .wait_seconds = 0};
    for (const auto& [key, text] : fields) EXPECT_EQ(e->set_field(key, text), 0) << key << "=" << text;
    return e;
  }
};

// Two ways lead to the same copy in the facility's file: a user's entry that names the facility,
// and a reservation that names its booking user. Both have to meet the window.
TEST_F(FacilityReservationTest, TheFacilitysRulesBindTheCopyOfAUsersEntry) {
  log_in("8");
  put_facility(kWindowRules);
  Fields fields = on("20240110", "0800", "1000");
  fields.push_back({"pids", "6"});
  fields.push_back({"otherto", "9"});
  const auto before = snapshot();
  EXPECT_EQ(user_entry(fields)->add(*app_current_user(), nullptr, app_current_user(), nullptr, true, nullptr),
            kReservationOutsideHours);
  // The refusal of the facility's copy must also leave users 8 and 9 without a trace of the entry.
  EXPECT_EQ(snapshot(), before);
  // A reservation that its booking user takes part in is filed through his
  // own entry: the facility's copy of it is bound all the same.
  Fields mine = on("20240110", "0800", "1000");
  mine.push_back({"otherto", "8"});
  EXPECT_EQ(reserve(mine), kReservationOutsideHours);
  EXPECT_EQ(snapshot(), before);
  // The indexes rely on the order in which on() fills the fields: startdate, enddate, event,
  // starttime, endtime.
  mine[3] = {"starttime", "1000"};
  mine[4] = {"endtime", "1100"};
  ASSERT_EQ(reserve(mine), 0);
  // The accepted reservation is kept in user 8's file with the facility as a participant, and the
  // facility's copy carries the mark of a user's source.
  EXPECT_NE(get("user/8/schedule").find("object pids"), std::string::npos);
  EXPECT_NE(get("setubi/plant/6/schedule").find("srctype=u\r\n"), std::string::npos);
}

TEST_F(FacilityReservationTest, DoubleBookingNamesTheFacility) {
  log_in("8");
  put_facility("holidayuse=1\n");
  // Taken from 1030 to 1130, so the new 1000-1100 overlaps by its second half hour.
  put_lines("setubi/plant/6/schedule", "object 1\nstartdate=20240110\nenddate=20240110\nstarttime=1030\n"
                                       "endtime=1130\nevent=taken\nentry=9\nend\n");
  fs::create_directories(base_ + "/local.jp");
  // The stream is a temporary that closes at the end of the statement, so the catalog is complete
  // on disk before it is loaded.
  std::ofstream(base_ + "/local.jp/com", std::ios::binary)
      << "schplantdup\t%s is booked\r\nschnogetother\tnot found\r\n";
  ASSERT_EQ(msg_load_catalog("com"), 0);
  const auto before = snapshot();
  Fields fields = on("20240110", "1000", "1100");
  fields.push_back({"pids", "6"});
  EXPECT_EQ(user_entry(fields)->add(*app_current_user(), nullptr, app_current_user(), nullptr, true, nullptr),
            kFacilityCopyOverlaps);
  EXPECT_EQ(snapshot(), before);
  // "Room" is the name in the facility's record and is expected in place of the %s. The texts
  // after it are printed if the check fails.
  EXPECT_NE(std::string(app_config()->message_line.c_str()).find("Room"), std::string::npos)
      << msg_text("schplantdup")
      << app_config()->message_line.c_str();
}

TEST_F(FacilityReservationTest, EveryFaultLeavesEveryFileAsItWas) {
  log_in("8");
  put_facility(kWindowRules);
  // One booking starts at the user and reaches the facility, the other starts at the facility and
  // reaches a user. Each involves more than one owner's file, where a fault halfway could leave
  // them out of step.
  Fields through_user = on("20240110", "1000", "1100");
  through_user.push_back({"pids", "6"});
  through_user.push_back({"otherto", "9"});
  Fields direct = on("20240111", "1000", "1100");
  direct.push_back({"otherto", "9"});
  struct Operation {
    const char* name;
    // Each run builds a new entry, so nothing set on an entry by one run is carried into the next.
    std::function<int()> run;
  };
  const Operation operations[] = {
      {"a user's entry naming the facility",
       [&] {
         return user_entry(through_user)
             ->add(*app_current_user(), nullptr, app_current_user(), nullptr, true, nullptr);
       }},
      {"a reservation naming a user", [&] { return reserve(direct); }},
  };
  for (const Operation& op : operations) {
    SCOPED_TRACE(op.name);
    inject_every_fault(op.run, [] {});
    // Stops after the first operation with a failure, as the files it leaves could mislead the
    // check of the next.
    if (HasFailure()) return;
  }
}

// ---- Between processes -----------------------------------------------------------------

TEST_F(FacilityReservationTest, TwentyUsersBookingTheSameHourAtOnceGetOneReservation) {
  constexpr int kWorkers = 20;
  // Holidays are allowed and no window or use time is given, so an overlap is the refusal the
  // losers should meet.
  put_facility("holidayuse=1\n");
  // Users 100 to 119 need a record each, since every helper logs in as one of them.
  for (int w = 0; w < kWorkers; ++w) {
    const std::string id = std::to_string(100 + w);
    put_lines("user/" + id + "/info", "object " + id + "\nName=user" + id + "\nlevel=0\nend\n");
  }
  std::vector<std::unique_ptr<store_test::HelperProcess>> helpers;
  for (int w = 0; w < kWorkers; ++w) {
    helpers.push_back(std::make_unique<store_test::HelperProcess>(
        std::vector<std::string>{base_, std::to_string(100 + w)}, "facility_reserve_helper"));
    ASSERT_TRUE(helpers.back()->started());
  }
  // All helpers are running before the first is released; each waits for its standard input to
  // close, so the bookings come as close together as possible.
  for (auto& h : helpers) h->release();
  int booked = 0, refused = 0, winner = 0;
  for (int w = 0; w < kWorkers; ++w) {
    auto& h = *helpers[static_cast<std::size_t>(w)];
    const std::string out = h.read_rest();
    EXPECT_EQ(h.wait(), 0) << out;
    if (out == "add 0\n") {
      ++booked;
      winner = 100 + w;
    } else {
      // A loser has to be told of the overlap. A code for a busy file would fail here, which is
      // why the helper tries up to 20000 times.
      EXPECT_EQ(out, "add " + std::to_string(kFacilityCopyOverlaps) + "\n");
      ++refused;
    }
  }
  EXPECT_EQ(booked, 1);
  EXPECT_EQ(refused, kWorkers - 1);
  const std::string facility_file = get("setubi/plant/6/schedule");
  std::size_t records = 0;
  // The line break in front keeps the search to keys at the start of a line, so each hit is one
  // record's entry line.
  for (std::size_t at = facility_file.find("\r\nentry="); at != std::string::npos;
       at = facility_file.find("\r\nentry=", at + 1)) {
    ++records;
  }
  EXPECT_EQ(records, 1u) << facility_file;
  // The line break behind the number makes the whole id match, not just its beginning.
  EXPECT_NE(facility_file.find("entry=" + std::to_string(winner) + "\r\n"), std::string::npos);
  expect_canonical("setubi/plant/6/schedule");
  for (int w = 0; w < kWorkers; ++w) {
    const std::string rel = "user/" + std::to_string(100 + w) + "/schedule";
    const bool has_file = std::filesystem::exists(data(rel));
    if (100 + w == winner) {
      EXPECT_TRUE(has_file);
    } else {
      // A loser may be left with a schedule file, provided that no first record is in it.
      EXPECT_TRUE(!has_file || get(rel).find("object 1") == std::string::npos) << rel << ":\n" << get(rel);
    }
  }
}

}  // namespace
}  // namespace tlv
