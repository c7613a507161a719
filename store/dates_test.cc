/*
 * Checks the calendar functions against an independent reference: our_lines writes its results as
 * text lines for every day from 1900 to 2100, a Python script writes the same lines, and a
 * difference is a failure. The order of the loops and the format of the lines are therefore a
 * contract with that script. Two further tests cover time zone independence and the clock
 * functions, which need a fixed zone and a pinned clock to give known values.
 */
#include "store/dates.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/dates_test_support.h"
#include "store/sjis_test_support.h"

namespace tlv {
namespace {

constexpr int kFirstYear = 1900;
constexpr int kLastYear = 2100;

std::string ymd(int y, int m, int d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
  return buf;
}

// Appends printf-formatted lines to one text.
class Lines {
 public:
  template <typename... Args>
  void add(const char* format, Args... args) {
    char buf[1024];
    // n is the length the line needs, not what fitted, so a line must stay below 1024. The longest
    // carries 84 cells of 9 characters, 756, plus a short head.
    const int n = std::snprintf(buf, sizeof buf, format, args...);
    text_.append(buf, static_cast<std::size_t>(n));
    text_ += '\n';
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The lines of calendar_reference.py, computed with this library.
std::string our_lines() {
  Lines lines;
  const char* anchors[] = {"19000101", "20000229", "21001231"};
  std::string day = ymd(kFirstYear, 1, 1);
  const std::string end = ymd(kLastYear, 12, 31);
  int checked_disagrees = 0;
  std::string plain, checked, r;
  // Fixed-width digits sort like the dates they spell, so comparing strings is enough.
  while (day <= end) {
    const char* d = day.c_str();
    const int number = std::stoi(day);
    lines.add("D %s %d %d %d", d, date_weekday(date_year(d), date_month(d), date_day(d)),
              date_in_last_week(number) ? 1 : 0, date_week_of_month(number));
    for (int n : {1, -1, 30, -30, 365, -1000, 40000}) {
      int weekday = -1;
      date_add_days(d, n, plain);
      // Disagreements are counted and reported once, because there are seven sums for each of
      // 73414 days.
      if (date_add_days_checked(d, n, &checked, &weekday) != 0 || plain != checked) {
        ++checked_disagrees;
      }
      lines.add("A %s %d %s %d", d, n, plain.c_str(), weekday);
    }
    for (const char* a : anchors) lines.add("B %s %s %d", d, a, date_days_between(d, a));
    for (int n : {1, -1, 12, -13, 25, -600}) {
      date_add_months(d, n, r);
      lines.add("N %s %d %s", d, n, r.c_str());
    }
    // The last pair crosses two midnights: 0000 less 1441 minutes is 23:59 two days before.
    for (auto [hm, n] : {std::pair{"2350", 20}, {"0005", -10}, {"1200", 1500}, {"0000", -1441}}) {
      datetime_add_minutes((day + hm).c_str(), n, r);
      lines.add("T %s%s %d %s", d, hm, n, r.c_str());
    }
    // day is both argument and result, which works because the sum is built before it is assigned.
    date_add_days(d, 1, day);
  }
  EXPECT_EQ(checked_disagrees, 0);
  for (int year = kFirstYear; year <= kLastYear; ++year) {
    for (int month = 0; month < 14; ++month) {
      for (int dd : {0, 1, 28, 29, 30, 31, 32}) {
        const std::string text = ymd(year, month, dd);
        lines.add("C %s %d", text.c_str(), date_check(text.c_str()));
      }
    }
    for (int month = 1; month <= 12; ++month) {
      std::string cells;
      for (int start : {0, 1}) {
        MonthGrid grid;
        date_month_grid(year, month, start, grid);
        for (int cell : grid) cells += ' ' + std::to_string(cell);
      }
      lines.add("M %d %d %d%s", year, month, date_days_in_month(year, month), cells.c_str());
    }
  }
  return lines.text();
}

std::string python_lines(const testsupport::TempDir& dir) {
  const std::string out = dir.file("reference.txt");
  const std::string command = std::string(TLV_PYTHON) + " " + TLV_SOURCE_DIR +
                              "/store/testdata/calendar_reference.py " + out + " " +
                              std::to_string(kFirstYear) + " " + std::to_string(kLastYear);
  // An ASSERT cannot be used in a function that returns a value; if the script fails, the
  // comparison still follows.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return testsupport::read_text(out);
}

// Reports the first lines that differ.
void expect_same_lines(const std::string& ours, const std::string& ref) {
  if (ours == ref) return;
  std::istringstream a(ours), b(ref);
  int mismatches = 0;
  // Stops after ten differences, as one extra line can shift all that follow. Both streams are
  // read each time, so the shorter text shows as (none).
  for (std::string la, lb; mismatches < 10;) {
    const bool more_a = static_cast<bool>(std::getline(a, la));
    const bool more_b = static_cast<bool>(std::getline(b, lb));
    if (!more_a && !more_b) break;
    if (!more_a) la = "(none)";
    if (!more_b) lb = "(none)";
    if (la != lb) {
      ++mismatches;
      ADD_FAILURE() << "ours: " << la << "\nref:  " << lb;
    }
  }
  // Getting here without a mismatch means getline saw equal lines, so only the final newline can
  // differ.
  EXPECT_GT(mismatches, 0) << "the texts differ only in their line ends";
}

TEST(CalendarReference, EveryDayFrom1900To2100AgreesWithPython) {
  testsupport::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  expect_same_lines(our_lines(), python_lines(dir));
}

// Day counts must not shift with the zone or across its daylight saving
// changes.
TEST(CalendarReference, DaysBetweenIgnoresTimeZone) {
  auto counts = [] {
    std::vector<int> out;
    std::string day = "19000101";
    while (day <= "21001231") {
      out.push_back(date_days_between("20000101", day.c_str()));
      out.push_back(date_days_between(day.c_str(), "20040311"));
      date_add_days(day.c_str(), 1, day);
    }
    return out;
  };
  testsupport::ScopedTimeZone zone("Asia/Tokyo");
  const std::vector<int> tokyo = counts();
  zone.set("America/New_York");
  const std::vector<int> new_york = counts();
  // Across New York's spring and autumn clock changes.
  EXPECT_EQ(date_days_between("20040403", "20040405"), 2);
  // Counting seconds would find 47 hours across the April change, which truncates to 1 day, and 49
  // here.
  EXPECT_EQ(date_days_between("20041030", "20041101"), 2);
  EXPECT_EQ(tokyo, new_york);
  // 36524 is 100 * 365 plus the 24 leap days from 1904 to 1996.
  EXPECT_EQ(tokyo.front(), -36524);
}

TEST(Clock, TodayAndNowComeFromThePlatformClock) {
  // UTC makes the expected hour independent of the machine's zone.
  testsupport::ScopedTimeZone zone("UTC");
  platform::testing::set_clock(1092216605);  // 2004-08-11 09:30:05 UTC
  std::string out;
  date_today(out);
  EXPECT_EQ(out, "20040811");
  date_now_stamp(out);
  EXPECT_EQ(out, "20040811093005");
  // A clock that reports 1905 is read as 2005.
  platform::testing::set_clock(-2045001600);  // 1905-03-14 00:00:00 UTC
  date_today(out);
  platform::testing::set_clock(std::nullopt);
  EXPECT_EQ(out, "20050314");
}

}  // namespace
}  // namespace tlv

