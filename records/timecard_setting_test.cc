/*
 * Checks the timecard settings through whole records: what a save writes byte for byte, what a
 * load takes over, and which code a refused value answers. The system's record is the starting
 * point of several tests. A user is then layered on it by setting the id before load, because the
 * id decides which file is opened and which keys are read.
 */
#include "records/timecard_setting.h"

#include <gtest/gtest.h>

#include "records/codes.h"
#include "records/settings_test_support.h"
#include "store/field_table_test_support.h"

namespace tlv {
namespace {

using settings_test::crlf;

class TimecardSettingTest : public settings_test::SettingsTest {};

// Each value that a new record also has differs here from its default, so a key skipped on load
// would show up as the default. The weekrest line is no key of TimecardSetting and stands for a
// foreign line that a save must keep.
constexpr const char* kSystemRecord =
    "object 1\n"
    "timecardform=8\n"
    "timeunit=15\n"
    "revision=0\n"
    "smonth=1\n"
    "closedate=20\n"
    "ip=10.0.0.1\n"
    "ipflg=0\n"
    "inrestbase=480\n"
    "inresttime=60\n"
    "starttime=0830\n"
    "endtime=1730\n"
    "daychangetime=0500\n"
    "other=0\n"
    "weekrest=0000001\n"
    "row=20\n"
    "save=12\n"
    "end\n";

// "Name" is accepted with 0 but leaves no line. The keys ip, inrestbase and inresttime are missing
// from the expected text too, since they are empty in a new object and an empty value of theirs is
// not written.
TEST_F(TimecardSettingTest, NewSystemRecordGetsEveryKeyWithoutName) {
  TimecardSetting system;
  ASSERT_EQ(system.set_field("Name", "ignored"), 0);
  ASSERT_EQ(system.save_as_record_one(), 0);
  EXPECT_EQ(get("timecard/setting"), crlf("object 1\n"
                                          "timecardform=4\n"
                                          "timeunit=10\n"
                                          "revision=1\n"
                                          "smonth=4\n"
                                          "closedate=28\n"
                                          "ipflg=1\n"
                                          "starttime=0900\n"
                                          "endtime=1800\n"
                                          "daychangetime=0400\n"
                                          "other=1\n"
                                          "row=100\n"
                                          "save=24\n"
                                          "end\n"));
}

// The bytes match only if the save keeps weekrest, which this class does not know, at its place
// between other and row.
TEST_F(TimecardSettingTest, SystemRoundTripKeepsOtherKeys) {
  put_lines("timecard/setting", kSystemRecord);
  TimecardSetting system;
  ASSERT_EQ(system.load(), 0);
  EXPECT_STREQ(system.timecardform().c_str(), "8");
  EXPECT_STREQ(system.work_system().daychangetime().c_str(), "0500");
  ASSERT_EQ(system.save_as_record_one(), 0);
  EXPECT_EQ(get("timecard/setting"), crlf(kSystemRecord));
}

// The user has no file at first, so load answers with the system's values, the work system's
// included. The save still writes row alone: 40 goes to the user's file while the system's record
// keeps 20.
TEST_F(TimecardSettingTest, UserRecordHoldsRowAloneAfterFallback) {
  put_lines("timecard/setting", kSystemRecord);
  TimecardSetting user;
  ASSERT_EQ(user.setting_set_user_id("0012"), 0);
  ASSERT_EQ(user.load(), 0);
  EXPECT_STREQ(user.timeunit().c_str(), "15");
  EXPECT_STREQ(user.work_system().starttime().c_str(), "0830");
  EXPECT_EQ(user.row_value().as_int(), 20);
  ASSERT_EQ(user.set_field("row", "40"), 0);
  ASSERT_EQ(user.save_as_record_one(), 0);
  EXPECT_EQ(get("user/12/timecard/setting"), crlf("object 1\nrow=40\nend\n"));
  EXPECT_EQ(get("timecard/setting"), crlf(kSystemRecord));

  // With a file of its own the user reads only the paging values.
  TimecardSetting again;
  // "12" finds the file that "0012" saved, because the path is built from the number.
  ASSERT_EQ(again.setting_set_user_id("12"), 0);
  ASSERT_EQ(again.load(), 0);
  // The unit is back at the table's default 10, not the system's 15: once the user's own file
  // exists, the system's values are not mixed in.
  EXPECT_STREQ(again.timeunit().c_str(), "10");
  EXPECT_EQ(again.row_value().as_int(), 40);
}

TEST_F(TimecardSettingTest, SetFieldGoesToTimecardWorkSystemThenPaging) {
  struct Case {
    const char* key;
    const char* text;
    int code;
  };
  // The cases walk the table's parts in turn: timecard keys, work system keys, then paging keys.
  // Key case is ignored, as "TimecardForm" shows. A number outside the allowed choices answers
  // kNotAllowed, text that is no number kNotNumber, and weekrest is unknown because the key table
  // has no row for it.
  for (const Case& c : {Case{"TimecardForm", "8", 0}, Case{"timecardform", "5", kNotAllowed}, Case{"ip", "1.2.3.4", 0},
                        Case{"ip", "1234.1234.1234.1", kNotAllowed}, Case{"ipflg", "2", kNotAllowed},
                        Case{"StartTime", "0800", 0}, Case{"inresttime", "60", 0}, Case{"save", "-1", kNotAllowed},
                        Case{"closedate", "x", kNotNumber}, Case{"weekrest", "0000011", kUnknownKey}}) {
    // A new object for each case keeps an accepted value from influencing the next one.
    TimecardSetting setting;
    EXPECT_EQ(setting.set_field(c.key, c.text), c.code) << c.key << "=" << c.text;
  }
  TimecardSetting setting;
  ASSERT_EQ(setting.set_field("endtime", "1900"), 0);
  EXPECT_STREQ(setting.work_system().endtime().c_str(), "1900");
}

TEST_F(TimecardSettingTest, BrokenDefaultWorkSystemIsNotSaved) {
  put_lines("timecard/setting", kSystemRecord);
  TimecardSetting system;
  ASSERT_EQ(system.load(), 0);
  // Setting 500 succeeds because the work system's rules are checked at the write, not key by key.
  // The record loaded with 60 saves in the round trip test, while 500 makes the save fail and must
  // leave the file's old bytes in place.
  ASSERT_EQ(system.set_field("inresttime", "500"), 0);
  EXPECT_EQ(system.save_as_record_one(), kRestOutOfRange);
  EXPECT_EQ(get("timecard/setting"), crlf(kSystemRecord));
}

TEST_F(TimecardSettingTest, WeekRestReadFromSystemRecordOnly) {
  struct Case {
    const char* record;
    const char* owner;
    const char* weekrest;
  };
  // In turn: a good pattern, no pattern, one of six digits instead of seven, and a good one in a
  // user's record. The last three end with the reset value 0000011.
  for (const Case& c : {Case{"object 1\nweekrest=1000001\nend\n", "", "1000001"},
                        Case{"object 1\nrow=5\nend\n", "", "0000011"},
                        Case{"object 1\nweekrest=000001\nend\n", "", "0000011"},
                        Case{"object 1\nweekrest=1000001\nend\n", "3", "0000011"}}) {
    // The user's case gets a file of its own, so the load does not fall back to the system's
    // record, where the pattern would count.
    const std::string path = *c.owner ? "user/3/timecard/setting" : "timecard/setting";
    put_lines(path, c.record);
    TimecardWeekSetting week;
    ASSERT_EQ(week.setting_set_user_id(c.owner), 0);
    ASSERT_EQ(week.load(), 0) << c.record;
    EXPECT_STREQ(week.weekrest().c_str(), c.weekrest) << c.record;
    // Removing the file lets the next case start without the record of this one; the user's case
    // then runs with no system record present.
    std::filesystem::remove(data(path));
  }
}

TEST_F(TimecardSettingTest, WeekRestIsNeverWritten) {
  put_lines("timecard/setting", kSystemRecord);
  TimecardWeekSetting week;
  ASSERT_EQ(week.load(), 0);
  // The pattern in memory becomes 1111111, yet the file must still say 0000001: the save treats
  // that line as foreign and carries it over.
  ASSERT_EQ(week.weekrest().set("1111111"), 0);
  ASSERT_EQ(week.save_as_record_one(), 0);
  EXPECT_EQ(get("timecard/setting"), crlf(kSystemRecord));
  TimecardWeekSetting fresh;
  EXPECT_STREQ(fresh.weekrest().c_str(), "0000011");
}

// The texts differ from the values a cleared object has, so a key lost on the way could not pass
// by matching its default. The key weekrest is left out because set_field does not know it.
TEST_F(TimecardSettingTest, EveryKeySetReadsBackToTheSameBytes) {
  field_table_test::expect_round_trip([] { return std::make_unique<TimecardSetting>(); },
                                      {{"timecardform", "8"},
                                       {"timeunit", "15"},
                                       {"revision", "0"},
                                       {"smonth", "1"},
                                       {"closedate", "20"},
                                       {"ip", "10.0.0.1"},
                                       {"ipflg", "0"},
                                       {"inrestbase", "480"},
                                       {"inresttime", "60"},
                                       {"starttime", "0830"},
                                       {"endtime", "1730"},
                                       {"daychangetime", "0500"},
                                       {"other", "0"},
                                       {"row", "20"},
                                       {"save", "12"}});
}

}  // namespace
}  // namespace tlv
