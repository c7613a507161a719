/*
 * Runs the holiday lists against small record files written as text, in both directions: stored
 * records loaded and merged into a period, and lists written back to their files. The fixture
 * turns plain MMDD numbers into a year file or into the recurring definitions, the load functions
 * read them, and days_of flattens the result so that one comparison covers order, year and
 * recurring origin. Files have to be stored before the load that reads them. Tests that load twice
 * into one list also rely on each load clearing it first.
 */
#include "schedule/holiday_calendar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "records/settings_test_support.h"
#include "platform/platform.h"
#include "store/codes.h"
#include "store/data_store.h"
#include "store/data_format.h"
#include "store/dates.h"
#include "store/trace_log.h"

namespace tlv {
namespace {

using settings_test::crlf;

class HolidayCalendarTest : public settings_test::SettingsTest {
 protected:
  // One file per year of records "month", "day", "Name".
  void year_file(int year, const std::vector<int>& mmdd) {
    // Ids count up from 1 in the order given, so the caller's order is the file's order. 321
    // becomes month=3, day=21 and the name h321, with no leading zeros.
    std::string text;
    int id = 1;
    for (int md : mmdd) {
      text += "object " + std::to_string(id++) + "\nmonth=" + std::to_string(md / 100) +
              "\nday=" + std::to_string(md % 100) + "\nName=h" + std::to_string(md) + "\nend\n";
    }
    put_lines("schedule/holiday/" + std::to_string(year), text);
  }
  void definitions(const std::vector<int>& mmdd) {
    std::string text;
    int id = 1;
    for (int md : mmdd) {
      char buf[8];
      // md is read as one MMDD text, so the leading zero has to be there: 101 is stored as 0101
      // and named r0101.
      std::snprintf(buf, sizeof buf, "%04d", md);
      text += "object " + std::to_string(id++) + "\nmd=" + buf + "\nName=r" + buf + "\nend\n";
    }
    put_lines("schedule/holiday/info", text);
  }
};

// "YYYYMMDD" of each item, with "r" for a recurring one.
std::vector<std::string> days_of(const HolidayList& list) {
  std::vector<std::string> out;
  for (const auto& item : list.items()) {
    // The cast also holds for items of a YearHolidayList, which derive from HolidayList. The year
    // is not in any record; the loads stamp it on each item, so 2024 and 0321 give 20240321.
    const auto& h = static_cast<const HolidayList&>(*item);
    out.push_back(std::string(h.year().c_str()) + h.md().c_str() + (h.recurring() ? "r" : ""));
  }
  return out;
}

TEST_F(HolidayCalendarTest, RecordsReadTheirOlderForms) {
  // The second record spells its key "name", which is tried only when "Name" has left the value
  // empty. Month and day are padded to two digits each and joined, so 5 and 3 read as 0503.
  put_lines("schedule/holiday/2024", "object 1\nmonth=5\nday=3\nName=Kodomo\nend\nobject 2\nmonth=11\nday=23\nname=old\nend\n");
  YearHolidayList list;
  ASSERT_EQ(year_holidays_load(list, "2024", nullptr), 0);
  ASSERT_EQ(list.count(), 2);
  const auto& first = static_cast<const HolidayList&>(*list.items()[0]);
  const auto& second = static_cast<const HolidayList&>(*list.items()[1]);
  EXPECT_STREQ(first.md().c_str(), "0503");
  EXPECT_STREQ(first.name().c_str(), "Kodomo");
  EXPECT_STREQ(second.md().c_str(), "1123");
  EXPECT_STREQ(second.name().c_str(), "old");
}

TEST_F(HolidayCalendarTest, WritersKeepTheirKeys) {
  YearHolidayList day;
  // The year names the file, so it must be set before the open: without it path() answers
  // kNoOwner.
  day.year().set("2025");
  ASSERT_EQ(day.set_field("md", "0503"), 0);
  ASSERT_EQ(day.set_field("Name", "K"), 0);
  DataStore store;
  ASSERT_EQ(store.open_update_or_create(day), 0);
  ASSERT_EQ(store.append_record(day, 1), 0);
  ASSERT_EQ(store.close(day), 0);
  // The value was set as md, but the year list's own writer splits it into month and day.
  EXPECT_EQ(get("schedule/holiday/2025"), crlf("object 1\nmonth=5\nday=3\nName=K\nend\n"));

  HolidayList recurring;
  ASSERT_EQ(recurring.set_field("md", "0101"), 0);
  ASSERT_EQ(recurring.set_field("Name", "New year"), 0);
  DataStore store2;
  ASSERT_EQ(store2.open_update_or_create(recurring), 0);
  ASSERT_EQ(store2.append_record(recurring, 1), 0);
  ASSERT_EQ(store2.close(recurring), 0);
  EXPECT_EQ(get("schedule/holiday/info"), crlf("object 1\nmd=0101\nName=New year\nend\n"));

  HolidayList unnamed;
  unnamed.set_field("md", "0101");
  DataStore store3;
  ASSERT_EQ(store3.open_update_or_create(unnamed), 0);
  // The check for both values stands first in the field table, so a list without a name is refused
  // before md is put.
  EXPECT_EQ(store3.append_record(unnamed, 2), kRequiredEmpty);
}

TEST_F(HolidayCalendarTest, KeysPathsAndArguments) {
  HolidayList list;
  // An item has a year, but the field table has no entry for it, so it cannot be set by key.
  EXPECT_EQ(list.set_field("year", "2020"), kUnknownKey);
  EXPECT_EQ(list.set_field("md", "1332"), kNotAllowed);
  // A month and day carry no year to check against, so 29 February is accepted.
  EXPECT_EQ(list.set_field("md", "0229"), 0);
  YearHolidayList years;
  std::string path;
  EXPECT_EQ(years.path(path), kNoOwner);
  EXPECT_EQ(year_holidays_load(years, nullptr, nullptr), kMissingArgument);
  // A to date does not stand in for the missing from date.
  EXPECT_EQ(year_holidays_load(years, "", "20250101"), kMissingArgument);
  EXPECT_EQ(holiday_load_period(list, nullptr, nullptr), kMissingArgument);
  // Nothing stored: an empty list.
  EXPECT_EQ(holiday_load_period(list, "2025", nullptr), 0);
  // Both the year file and the recurring file are absent here, and each counts as an empty list,
  // not as a failure.
  EXPECT_EQ(list.count(), 0);
}

// Keys set with their case only, then the record written: both are needed.
TEST_F(HolidayCalendarTest, KeysAreWrittenAsSetOrRefused) {
  const std::string long_name(300, 'n');
  using Set = std::tuple<const char*, std::string, int>;  // key, text, the setter's code
  // The sets run in order on one holiday. A refused one leaves its value empty, which the write
  // then reports as kRequiredEmpty.
  struct Case {
    std::vector<Set> sets;
    int write_code;
    const char* written;  // the record's lines when written
  };
  const Case cases[] = {
      {{{"md", "0503", 0}, {"Name", "K", 0}}, 0, "md=0503\r\nName=K\r\n"},
      {{{"md", "0503", 0}, {"Name", "K", 0}, {"year", "2020", kUnknownKey}}, 0, "md=0503\r\nName=K\r\n"},
      {{{"MD", "0503", kUnknownKey}, {"Name", "K", 0}}, kRequiredEmpty, ""},
      {{{"md", "1332", kNotAllowed}, {"Name", "K", 0}}, kRequiredEmpty, ""},
      {{{"md", "0503", 0}, {"name", "K", kUnknownKey}}, kRequiredEmpty, ""},
      {{{"md", "0503", 0}, {"Name", long_name, kTooLong}}, kRequiredEmpty, ""},
  };
  for (const Case& c : cases) {
    HolidayList holiday;
    std::string what;
    for (const auto& [key, text, code] : c.sets) {
      // Collects the sets made so far for the failure message, cutting texts to 8 characters so
      // the long name does not flood it.
      what += std::string(key) + "=" + text.substr(0, 8) + " ";
      EXPECT_EQ(holiday.set_field(key, text.c_str()), code) << what;
    }
    DataFile file;
    // write_fields puts its values into the file's current record, so there has to be one first.
    ASSERT_EQ(file.add_record("1"), 0);
    EXPECT_EQ(holiday.write_fields(file), c.write_code) << what;
    std::string out;
    ASSERT_EQ(format_record(out, *file.current()), 0);
    // A refused write must leave the bare object and end lines, which shows that nothing was put
    // before the check.
    EXPECT_EQ(out, std::string("object 1\r\n") + c.written + "end\r\n") << what;
  }
}

TEST_F(HolidayCalendarTest, RecurringHolidaysMergeInCalendarOrder) {
  definitions({101, 1223});
  year_file(2024, {321});
  HolidayList list;
  ASSERT_EQ(holiday_load_period(list, "2024", nullptr), 0);
  // 0101 lies in the span up to 0321 and goes in before it; 1223 follows the last year holiday and
  // is added by the closing call of merge_year.
  EXPECT_EQ(days_of(list), (std::vector<std::string>{"20240101r", "20240321", "20241223r"}));
  // Without a year file the recurring holidays alone.
  ASSERT_EQ(holiday_load_period(list, "2030", nullptr), 0);
  EXPECT_EQ(days_of(list), (std::vector<std::string>{"20300101r", "20301223r"}));
}

TEST_F(HolidayCalendarTest, PeriodsHoldExactlyTheirDays) {
  // Holidays on the 3rd and the 20th of every month, 2023 to 2026.
  std::vector<int> all;
  // Days are generated in ascending order, so the expected list needs no sorting.
  for (int y = 2023; y <= 2026; ++y) {
    std::vector<int> mmdd;
    for (int m = 1; m <= 12; ++m) {
      mmdd.push_back(m * 100 + 3);
      mmdd.push_back(m * 100 + 20);
      all.push_back(y * 10000 + m * 100 + 3);
      all.push_back(y * 10000 + m * 100 + 20);
    }
    year_file(y, mmdd);
  }
  struct Period {
    const char* from;
    const char* to;
  } periods[] = {
      {"20240401", "20250331"},  // twelve months over a year end
      {"20240110", "20240209"},  // one month
      {"20241215", "20250114"},  // one month over a year end
      {"20240105", "20250204"},  // thirteen months
      {"20230610", "20251209"},  // thirty months
      {"20240101", "20241231"},
  };
  for (const Period& p : periods) {
    SCOPED_TRACE(std::string(p.from) + "-" + p.to);
    YearHolidayList list;
    ASSERT_EQ(year_holidays_load(list, p.from, p.to), 0);
    std::vector<std::string> expected;
    for (int d : all) {
      // Both ends count as inside. From 20240110 to 20240209 this keeps 20240120 and 20240203, and
      // drops 20240103 and 20240220.
      if (d >= std::stoi(p.from) && d <= std::stoi(p.to)) expected.push_back(std::to_string(d));
    }
    EXPECT_EQ(days_of(list), expected);
  }
  // A year alone gives the whole year.
  YearHolidayList year;
  ASSERT_EQ(year_holidays_load(year, "2025", nullptr), 0);
  // Twelve months of two days each; without a to date no day is filtered out.
  EXPECT_EQ(year.count(), 24);
}

// A hand-edited record that does not read costs that record alone; a
// record read on its own still answers its failure.
TEST_F(HolidayCalendarTest, BadRecordIsPassedOverAndTraced) {
  platform::testing::set_clock(1774008000);  // 2026-03-20
  const std::string log = data("trace20260320.log");
  trace_log_set_file(log);
  // The bad record stands between two good ones, so the test also shows that reading goes on after
  // it. Month 13 and day 40 join to 1340, which md refuses.
  put_lines("schedule/holiday/2026",
            "object 1\nmonth=3\nday=21\nName=a\nend\n"
            "object 2\nmonth=13\nday=40\nName=bad\nend\n"
            "object 3\nmonth=11\nday=23\nName=b\nend\n");
  put_lines("schedule/holiday/info",
            "object 1\nmd=0101\nName=r0101\nend\n"
            "object 2\nmd=1340\nName=bad\nend\n"
            "object 3\nmd=1223\nName=r1223\nend\n");
  HolidayList list;
  ASSERT_EQ(holiday_load_period(list, "2026", nullptr), 0);
  EXPECT_EQ(days_of(list), (std::vector<std::string>{"20260101r", "20260321", "20261123", "20261223r"}));
  const std::string traced = platform_test::file_bytes(log);
  EXPECT_NE(traced.find("holiday record 2 of"), std::string::npos) << traced;
  EXPECT_NE(traced.find("schedule/holiday/2026"), std::string::npos) << traced;
  EXPECT_NE(traced.find("schedule/holiday/info"), std::string::npos) << traced;
  trace_log_reset();

  // This list is made directly, not through new_item, so it is not marked as a list item and
  // read_fields hands the failure back.
  YearHolidayList alone;
  alone.year().set_int(2026);
  DataStore store;
  EXPECT_EQ(store.load_by_id(alone, 2), kNotAllowed);
}

// Each recurring holiday once in every year the period covers, and only on
// the period's days.
TEST_F(HolidayCalendarTest, PeriodAcrossNewYearGetsRecurringHolidaysOfBothYears) {
  definitions({101, 429, 1223});
  year_file(2026, {321, 503, 1103});
  year_file(2027, {111, 321, 503});
  HolidayList list;
  ASSERT_EQ(holiday_load_period(list, "20260401", "20270331"), 0);
  // The period cuts each year separately: 0101 appears only for 2027, 0429 and 1223 only for 2026.
  // The year holidays 20260321 and 20270503 fall outside as well.
  EXPECT_EQ(days_of(list), (std::vector<std::string>{"20260429r", "20260503", "20261103", "20261223r", "20270101r",
                                                     "20270111", "20270321"}));
  // Over three whole years, without a year file for the middle one.
  std::remove(data("schedule/holiday/2027").c_str());
  year_file(2028, {1103});
  ASSERT_EQ(holiday_load_period(list, "2026", "2028"), 0);
  // 2027 has no file now, so only its three recurring days remain, still placed between those of
  // 2026 and 2028.
  EXPECT_EQ(days_of(list),
            (std::vector<std::string>{"20260101r", "20260321", "20260429r", "20260503", "20261103", "20261223r",
                                      "20270101r", "20270429r", "20271223r", "20280101r", "20280429r", "20281103",
                                      "20281223r"}));
}

}  // namespace
}  // namespace tlv
