// Gregorian calendar functions on date texts: YYYYMMDD dates, hhmm times and
// YYYYMMDDhhmm(ss) date-times. Date arithmetic is civil-calendar arithmetic:
// no result depends on the machine's time zone or daylight saving.
#pragma once

#include <array>
#include <string>

#include "store/codes.h"

namespace tlv {

// Today as YYYYMMDD and now as YYYYMMDDhhmmss, in local time.
void date_today(std::string& out);
void date_now_stamp(std::string& out);

bool date_is_leap_year(int year);
// 28/29 for February, 30 for April, June, September, November, 31 otherwise.
int date_days_in_month(int year, int month);
// 0 (Sunday) to 6 (Saturday).
int date_weekday(int year, int month, int day);

// The day of a YYYYMMDD number rounded up to whole weeks (1 to 5).
int date_week_of_month(int date);
// True when the day lies in the last seven days of its month.
bool date_in_last_week(int date);

// Six rows of seven YYYYMMDD numbers; week_start 1 starts rows on Monday,
// anything else on Sunday. Rows after the month's last one are 0.
using MonthGrid = std::array<int, 42>;
void date_month_grid(int year, int month, int week_start, MonthGrid& cells);

// 0 or kDateCheckFailed (time_check: kTimeCheckFailed). A null text is
// refused.
int date_check(const char* text);
int date_check_parts(const char* year, const char* month, const char* day);
int date_check_month_day(const char* month, const char* day);
int time_check(const char* text);

// The integer of a field's slice (0 when the slice holds no digits).
int date_year(const char* text);
int date_month(const char* text);
int date_day(const char* text);
int time_hour(const char* text);
int time_minute(const char* text);

// Results as "%04d%02d%02d".
void date_add_months(const char* date, int months, std::string& out);
void date_add_days(const char* date, int days, std::string& out);
// 0; kMissingArgument no text; kDateTooShort shorter than 8; kDateNotInteger;
// kDateNotValid.
// Either output may be null.
int date_add_days_checked(const char* date, int days, std::string* out, int* weekday);

int date_months_between(const char* a, const char* b);
int date_days_between(const char* a, const char* b);

// YYYYMMDDhhmm plus minutes, as "%04d%02d%02d%02d%02d"; empty for no text.
void datetime_add_minutes(const char* text, int minutes, std::string& out);

// The integer reading of text[pos, pos + len): blanks, a sign, digits up to
// the first other character; 0 without digits. Stops at the text's end.
int date_slice_int(const char* text, std::size_t pos, std::size_t len);

}  // namespace tlv
