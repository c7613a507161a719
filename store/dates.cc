/*
 * Does day and minute arithmetic by turning a text into a count of days since 1970-01-01, adding
 * to it, and turning the sum back into year, month and day. Texts become numbers through
 * date_slice_int, which gives 0 for null or too short input, and days_of then normalises month and
 * day, so the unchecked functions also answer for texts that are no dates. A caller that needs a
 * real date has to run a check function first or use date_add_days_checked.
 */
#include "store/dates.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "store/codes.h"
#include "store/field_value.h"
#include "store/sjis.h"

namespace tlv {
namespace {

using Days = std::int64_t;

// C++ division truncates toward zero; this rounds down, so counts before 1970 and months before
// January still work: floor_div(-1, 12) is -1 and floor_mod(-1, 12) is 11.
Days floor_div(Days a, Days b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
Days floor_mod(Days a, Days b) { return a - floor_div(a, b) * b; }

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
Days days_from_civil(Days y, int m, int d) {
  // Years run from March here, which puts the leap day last. 2004-08-11 gives era 5, yoe 4, doy
  // 153 + 10 and doe 1624, and so day 12641.
  y -= m <= 2;
  const Days era = floor_div(y, 400);
  const Days yoe = y - era * 400;
  const Days doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const Days doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  Days year;
  int month;
  int day;
};

Civil civil_from_days(Days z) {
  z += 719468;
  const Days era = floor_div(z, 146097);
  const Days doe = z - era * 146097;
  // The inner divisions take out the leap days before the division by 365. The last term holds the
  // era's final day, 146096, in year 399: 145999 / 365 is 399, but 146000 / 365 would be 400.
  const Days yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const Days doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const Days mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

// Any year, month and day numbers, normalised the way mktime would: month 13
// is January of the next year, day 0 the last day of the month before.
Days days_of(Days year, Days month, Days day) {
  const Days y = year + floor_div(month - 1, 12);
  const int m = static_cast<int>(floor_mod(month - 1, 12) + 1);
  // The day is added to the first of the month, so one past its end runs on: 30 February 2004
  // becomes 1 March.
  return days_from_civil(y, m, 1) + day - 1;
}

Days days_of_text(const char* date) {
  return days_of(date_year(date), date_month(date), date_day(date));
}

std::string ymd_text(Days year, long long month, long long day) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld%02lld%02lld", static_cast<long long>(year), month, day);
  return buf;
}

std::string ymd_text(const Civil& c) { return ymd_text(c.year, c.month, c.day); }

int ymd_number(const Civil& c) { return static_cast<int>(c.year * 10000 + c.month * 100 + c.day); }

std::string int_text(long long n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld", n);
  return buf;
}

}  // namespace

int date_slice_int(const char* text, std::size_t pos, std::size_t len) {
  if (text == nullptr) return 0;
  const std::size_t n = std::strlen(text);
  if (pos >= n) return 0;
  const std::size_t take = len < n - pos ? len : n - pos;
  // Only a slice that ends with the text can be read in place. The month of 20040811 has to be cut
  // out as 08, or the reading would run on into the day.
  if (pos + take == n) return int_reading(text + pos);
  char slice[32];
  if (take < sizeof slice) {  // the usual short slice, without a copy on the heap
    std::memcpy(slice, text + pos, take);
    slice[take] = '\0';
    return int_reading(slice);
  }
  return int_reading(std::string(text + pos, take).c_str());
}

void date_today(std::string& out) {
  const platform::LocalTime t = platform::local_now();
  // A clock that reports years 1900-1909 is taken to mean 2000-2009.
  const int year = t.year - 1900 < 10 ? t.year - 1900 + 2000 : t.year;
  out = ymd_text(year, t.month, t.day);
}

void date_now_stamp(std::string& out) {
  const platform::LocalTime t = platform::local_now();
  const int year = t.year - 1900 < 10 ? t.year - 1900 + 2000 : t.year;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", year, t.month, t.day, t.hour,
                t.minute, t.second);
  out = buf;
}

bool date_is_leap_year(int year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

int date_days_in_month(int year, int month) {
  switch (month) {
    case 2:
      return date_is_leap_year(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    default:
      return 31;
  }
}

int date_weekday(int year, int month, int day) {
  Days y = year;
  Days m = month;
  // January and February count as months 13 and 14 of the year before. 2004-08-11 sums to 2523,
  // which leaves 3, a Wednesday.
  if (m == 1 || m == 2) {
    m += 12;
    y -= 1;
  }
  const Days w = y + floor_div(13 * m + 8, 5) + floor_div(y, 400) + floor_div(y, 4) + day -
                 floor_div(y, 100);
  return static_cast<int>(floor_mod(w, 7));
}

int date_week_of_month(int date) { return (date % 100 + 6) / 7; }

bool date_in_last_week(int date) {
  // Adds 7 to the number, not to the date: 20040825 becomes 20040832, which is no date, so the
  // answer is true, while 20040824 becomes 20040831. The long long keeps the sum from overflowing.
  return date_check(int_text(static_cast<long long>(date) + 7).c_str()) != 0;
}

void date_month_grid(int year, int month, int week_start, MonthGrid& cells) {
  cells.fill(0);
  const int first_weekday = date_weekday(year, month, 1);
  // Turns Sunday's 0 into 6 when weeks start on Monday. At worst, 6 leading cells and 31 days make
  // (6 + 31 + 6) / 7 = 6 rows, which is all that cells holds.
  const int leading = week_start == 1 ? (first_weekday + 6) % 7 : first_weekday;
  const Days first = days_of(year, month, 1);
  const int length = date_days_in_month(year, month);
  const int rows = (leading + length + 6) / 7;
  for (int i = 0; i < rows * 7; ++i) cells[i] = ymd_number(civil_from_days(first - leading + i));
}

namespace {

int check_month_day(int m, int d) {
  if (m < 1 || m > 12) return kDateCheckFailed;
  // February is checked against 29 here; the year decides in check_ymd.
  const int length = m == 2 ? 29 : date_days_in_month(2001, m);
  return d >= 1 && d <= length ? 0 : kDateCheckFailed;
}

int check_ymd(int y, int m, int d) {
  if (check_month_day(m, d) != 0) return kDateCheckFailed;
  return m == 2 && d > 28 && !date_is_leap_year(y) ? kDateCheckFailed : 0;
}

}  // namespace

int date_check(const char* text) {
  if (text == nullptr) return kDateCheckFailed;
  // Only eight digits form a date; a slice such as " 8" or "1x" does not.
  for (int i = 0; i < 8; ++i) {
    // The terminating NUL is no digit either, so a short text returns before anything past its end
    // is read.
    if (text[i] < '0' || text[i] > '9') return kDateCheckFailed;
  }
  const int year = (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
  const int month = (text[4] - '0') * 10 + (text[5] - '0');
  const int day = (text[6] - '0') * 10 + (text[7] - '0');
  return check_ymd(year, month, day);
}

int date_check_parts(const char* year, const char* month, const char* day) {
  return check_ymd(date_slice_int(year, 0, std::string::npos), date_slice_int(month, 0, std::string::npos),
                   date_slice_int(day, 0, std::string::npos));
}

int date_check_month_day(const char* month, const char* day) {
  return check_month_day(date_slice_int(month, 0, std::string::npos), date_slice_int(day, 0, std::string::npos));
}

int time_check(const char* text) {
  if (text == nullptr) return kTimeCheckFailed;
  std::string copy = text;
  if (!str_is_integer(copy)) return kTimeCheckFailed;
  // Both slices have fixed places, so 930 is read as hour 93 and refused; a caller has to pad it
  // to 0930.
  const int hour = time_hour(copy.c_str());
  const int minute = time_minute(copy.c_str());
  return hour >= 0 && hour <= 24 && minute >= 0 && minute <= 59 ? 0 : kTimeCheckFailed;
}

int date_year(const char* text) { return date_slice_int(text, 0, 4); }
int date_month(const char* text) { return date_slice_int(text, 4, 2); }
int date_day(const char* text) { return date_slice_int(text, 6, 2); }
int time_hour(const char* text) { return date_slice_int(text, 0, 2); }
int time_minute(const char* text) { return date_slice_int(text, 2, 2); }

void date_add_months(const char* date, int months, std::string& out) {
  // Counts months from year 0, so a year's end needs no special case. For 20040131 plus 1 this is
  // 24049, which is 2004 and month 2, and the day drops from 31 to 29.
  const Days total = static_cast<Days>(date_year(date)) * 12 + date_month(date) - 1 + months;
  const Days year = floor_div(total, 12);
  const int month = static_cast<int>(floor_mod(total, 12) + 1);
  const int length = date_days_in_month(static_cast<int>(year), month);
  const int day = date_day(date);
  out = ymd_text(year, month, day < length ? day : length);
}

void date_add_days(const char* date, int days, std::string& out) {
  out = ymd_text(civil_from_days(days_of_text(date) + days));
}

// The order of the checks decides which code a text gets when several apply. On a refusal neither
// output is written.
int date_add_days_checked(const char* date, int days, std::string* out, int* weekday) {
  if (date == nullptr) return kMissingArgument;
  std::string text = date;
  if (text.size() < 8) return kDateTooShort;
  if (!str_is_integer(text)) return kDateNotInteger;
  if (date_check(text.c_str()) != 0) return kDateNotValid;
  const Days result = days_of_text(text.c_str()) + days;
  if (out != nullptr) *out = ymd_text(civil_from_days(result));
  // 1970-01-01 was a Thursday.
  if (weekday != nullptr) *weekday = static_cast<int>(floor_mod(result + 4, 7));
  return 0;
}

int date_months_between(const char* a, const char* b) {
  return (date_year(b) - date_year(a)) * 12 + date_month(b) - date_month(a);
}

int date_days_between(const char* a, const char* b) {
  return static_cast<int>(days_of_text(b) - days_of_text(a));
}

void datetime_add_minutes(const char* text, int minutes, std::string& out) {
  // out is cleared before text is read, so it must not be the string that text points into.
  out.clear();
  if (text == nullptr) return;
  // Digits after the minute are not read. With 0005 less 10, the floored division steps back a day
  // and leaves 1435 minutes, 23:55.
  const Days total = days_of_text(text) * 1440 + date_slice_int(text, 8, 2) * 60LL +
                     date_slice_int(text, 10, 2) + minutes;
  const Civil c = civil_from_days(floor_div(total, 1440));
  const Days in_day = floor_mod(total, 1440);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld%02d%02d%02lld%02lld", static_cast<long long>(c.year),
                c.month, c.day, static_cast<long long>(in_day / 60),
                static_cast<long long>(in_day % 60));
  out = buf;
}

}  // namespace tlv
