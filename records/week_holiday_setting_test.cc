/*
 * Checks the weekly holiday record against settings files: a missing file, a pattern of the wrong
 * length, and the exact text left by a save.
 */
#include "records/week_holiday_setting.h"

#include <gtest/gtest.h>

#include "records/codes.h"
#include "records/settings_test_support.h"

namespace tlv {
namespace {

using settings_test::crlf;

class WeekHolidaySettingTest : public settings_test::SettingsTest {};

TEST_F(WeekHolidaySettingTest, MissingFileLeavesSaturdayAndSunday) {
  WeekHolidaySetting week;
  // A pattern other than the default is set first, so 0000011 afterwards shows that the failed
  // load cleared the object.
  ASSERT_EQ(week.set_field("weekholiday", "1000000"), 0);
  EXPECT_EQ(week.load(), kMissing);
  EXPECT_STREQ(week.weekholiday().c_str(), "0000011");
}

TEST_F(WeekHolidaySettingTest, PatternOfAnotherLengthBecomesWeekdays) {
  WeekHolidaySetting week;
  // Six digits instead of seven; the key is found despite its capitals, or the code would be
  // kUnknownKey.
  EXPECT_EQ(week.set_field("WeekHoliday", "000001"), kNotAllowed);
  EXPECT_STREQ(week.weekholiday().c_str(), "1111100");
  EXPECT_EQ(week.set_field("weekday", "0000011"), kUnknownKey);

  put_lines("schedule/holiday/weekholiday", "object 1\nweekholiday=000011\nend\n");
  WeekHolidaySetting stored;
  EXPECT_EQ(stored.load(), kNotAllowed);
  EXPECT_STREQ(stored.weekholiday().c_str(), "1111100");
}

TEST_F(WeekHolidaySettingTest, RoundTripAndNewFile) {
  WeekHolidaySetting week;
  ASSERT_EQ(week.save_as_record_one(), 0);
  EXPECT_EQ(get("schedule/holiday/weekholiday"), crlf("object 1\nweekholiday=0000011\nend\n"));

  // The class has no field for memo, yet saving must keep that line and its place.
  const char* record = "object 1\nmemo=kept\nweekholiday=1000001\nend\n";
  put_lines("schedule/holiday/weekholiday", record);
  WeekHolidaySetting stored;
  ASSERT_EQ(stored.load(), 0);
  EXPECT_STREQ(stored.weekholiday().c_str(), "1000001");
  ASSERT_EQ(stored.save_as_record_one(), 0);
  EXPECT_EQ(get("schedule/holiday/weekholiday"), crlf(record));
}

}  // namespace
}  // namespace tlv
