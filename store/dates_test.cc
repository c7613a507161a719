#include "store/dates.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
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

// The lines of calendar_reference.py, computed with this library.
std::vector<std::string> our_lines() {
  std::vector<std::string> lines;
  const char* anchors[] = {"19000101", "20000229", "21001231"};
  std::string day = ymd(kFirstYear, 1, 1);
  const std::string end = ymd(kLastYear, 12, 31);
  auto add = [&lines](std::ostringstream& s) { lines.push_back(s.str()); };
  while (day <= end) {
    const char* d = day.c_str();
    const int number = std::stoi(day);
    {
      std::ostringstream s;
      s << "D " << day << ' ' << date_weekday(date_year(d), date_month(d), date_day(d)) << ' '
        << (date_in_last_week(number) ? 1 : 0) << ' ' << date_week_of_month(number);
      add(s);
    }
    for (int n : {1, -1, 30, -30, 365, -1000, 40000}) {
      std::string plain, checked;
      int weekday = -1;
      date_add_days(d, n, plain);
      EXPECT_EQ(date_add_days_checked(d, n, &checked, &weekday), 0) << day;
      EXPECT_EQ(plain, checked) << day << ' ' << n;
      std::ostringstream s;
      s << "A " << day << ' ' << n << ' ' << plain << ' ' << weekday;
      add(s);
    }
    for (const char* a : anchors) {
      std::ostringstream s;
      s << "B " << day << ' ' << a << ' ' << date_days_between(d, a);
      add(s);
    }
    for (int n : {1, -1, 12, -13, 25, -600}) {
      std::string r;
      date_add_months(d, n, r);
      std::ostringstream s;
      s << "N " << day << ' ' << n << ' ' << r;
      add(s);
    }
    for (auto [hm, n] : {std::pair{"2350", 20}, {"0005", -10}, {"1200", 1500}, {"0000", -1441}}) {
      std::string r;
      datetime_add_minutes((day + hm).c_str(), n, r);
      std::ostringstream s;
      s << "T " << day << hm << ' ' << n << ' ' << r;
      add(s);
    }
    date_add_days(d, 1, day);
  }
  for (int year = kFirstYear; year <= kLastYear; ++year) {
    for (int month = 0; month < 14; ++month) {
      for (int dd : {0, 1, 28, 29, 30, 31, 32}) {
        const std::string text = ymd(year, month, dd);
        lines.push_back("C " + text + ' ' + std::to_string(date_check(text.c_str())));
      }
    }
    for (int month = 1; month <= 12; ++month) {
      std::ostringstream s;
      s << "M " << year << ' ' << month << ' ' << date_days_in_month(year, month);
      for (int start : {0, 1}) {
        MonthGrid grid;
        date_month_grid(year, month, start, grid);
        for (int cell : grid) s << ' ' << cell;
      }
      add(s);
    }
  }
  return lines;
}

std::vector<std::string> python_lines(const std::string& dir) {
  const std::string out = dir + "/reference.txt";
  const std::string command = std::string(TLV_PYTHON) + " " + TLV_SOURCE_DIR +
                              "/store/testdata/calendar_reference.py " + out + " " +
                              std::to_string(kFirstYear) + " " + std::to_string(kLastYear);
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<std::string> lines;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void expect_same_lines(const std::vector<std::string>& ours, const std::vector<std::string>& ref) {
  ASSERT_EQ(ours.size(), ref.size());
  int mismatches = 0;
  for (std::size_t i = 0; i < ours.size() && mismatches < 10; ++i) {
    if (ours[i] != ref[i]) {
      ++mismatches;
      ADD_FAILURE() << "ours: " << ours[i] << "\nref:  " << ref[i];
    }
  }
}

TEST(CalendarReference, EveryDayFrom1900To2100AgreesWithPython) {
  testsupport::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::vector<std::string> ref = python_lines(dir.path());
  expect_same_lines(our_lines(), ref);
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
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  const std::vector<int> tokyo = counts();
  setenv("TZ", "America/New_York", 1);
  tzset();
  const std::vector<int> new_york = counts();
  // Across New York's spring and autumn clock changes.
  EXPECT_EQ(date_days_between("20040403", "20040405"), 2);
  EXPECT_EQ(date_days_between("20041030", "20041101"), 2);
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
  EXPECT_EQ(tokyo, new_york);
  EXPECT_EQ(tokyo.front(), -36524);
}

}  // namespace
}  // namespace tlv
