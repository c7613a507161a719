/*
 * Pins down the return codes and stored texts of the date and time fields, along with a few
 * calendar functions. The helpers each wrap one call in a function object, so that a single table
 * can hold calls on different types and compare a code and a text for each. The two tests of parts
 * carry one value through several calls, so there the order matters: a later expectation builds on
 * what the earlier calls left stored.
 */
#include "store/date_values.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "store/codes.h"
#include "store/dates.h"

namespace tlv {
namespace {

// One case: what runs, the code it gives and the text it leaves (the stored
// value, or the calendar function's result).
struct EdgeCase {
  const char* name;
  std::function<int(std::string& result)> run;
  int code;
  const char* result;
};

// The returned function makes a fresh Value on each run, so no case sees another's state. It
// captures the pointers and not the characters, so the texts must outlive it, as string literals
// do.
template <typename Value>
std::function<int(std::string&)> set_on(const char* before, const char* text) {
  return [=](std::string& result) {
    Value v;
    // A null before leaves the field as constructed; a given one must be accepted, or the case
    // would not start from the state it names.
    if (before) {
      EXPECT_EQ(v.set(before), 0) << before;
    }
    const int rc = v.set(text);
    // The text is read back after a refusal as well, which shows whether the old value was kept or
    // emptied.
    result = v.c_str();
    return rc;
  };
}

template <typename Value>
std::function<int(std::string&)> set_on(const char* text) {
  return set_on<Value>(nullptr, text);
}

std::function<int(std::string&)> set_parts_on(const char* before, const char* y, const char* m, const char* d) {
  return [=](std::string& result) {
    DateValue v;
    EXPECT_EQ(v.set(before), 0) << before;
    const int rc = v.set_parts(y, m, d);
    result = v.c_str();
    return rc;
  };
}

// The result comes from t and n, not from the stored time: with 0800 stored, 1000 and 130 leave
// 1210. t is a number in hhmm form, so 10 means 0010.
std::function<int(std::string&)> add_minutes(const char* before, int t, int n) {
  return [=](std::string& result) {
    TimeValue v;
    if (before) {
      EXPECT_EQ(v.set(before), 0);
    }
    const int rc = v.add_minutes(t, n);
    result = v.c_str();
    return rc;
  };
}

// date_add_months has no code to return, so the 0 only fills the table's code column.
std::function<int(std::string&)> add_months(const char* date, int n) {
  return [=](std::string& result) {
    date_add_months(date, n, result);
    return 0;
  };
}

std::function<int(std::string&)> in_last_week(int date) {
  return [=](std::string& result) {
    result = date_in_last_week(date) ? "true" : "false";
    return 0;
  };
}

// The grid as its non-zero cells, "|" between rows and "0" for a row of
// zeros.
std::function<int(std::string&)> month_grid(int year, int month, int week_start) {
  return [=](std::string& result) {
    MonthGrid grid;
    date_month_grid(year, month, week_start, grid);
    result.clear();
    for (int i = 0; i < 42; ++i) {
      if (i % 7 == 0 && i > 0) result += '|';
      if (grid[i] == 0) {
        // Only a row's first cell writes the 0, so seven zeros shorten to one character.
        if (i % 7 == 0) result += '0';
        continue;
      }
      if (i % 7 != 0) result += ' ';
      // Dropping the year shortens 20040126 to 126, which still shows month and day.
      result += std::to_string(grid[i] % 10000);
    }
    return 0;
  };
}

TEST(DateValueEdges, Table) {
  // The rows fix which refusals lose the old value: a text refused for its content empties the
  // field, while one that is too long, or empty in a required field, leaves it.
  // kDateRefusedInteger goes to texts that read as an integer without being a date, such as
  // 20040230 or -5, and kDateRefused to others, such as 2004/8. Minutes past midnight count on as
  // hour 24, so 2350 and 20 give 2410, while 2440 and 30 go past 24:59 and give 2400.
  const EdgeCase cases[] = {
      {"slashes without zeros", set_on<DateValue>("2004/8/11"), 0, "20040811"},
      {"hyphens", set_on<DateValue>("2004-8-11"), 0, "20040811"},
      {"30th of February", set_on<DateValue>("20040101", "20040230"), kDateRefusedInteger, ""},
      {"letters", set_on<DateValue>("20040101", "2004ab11"), kDateRefused, ""},
      {"year and month only", set_on<DateValue>("20040101", "2004/8"), kDateRefused, ""},
      {"two numbers with hyphens", set_on<DateValue>("20040101", "2004-8"), kDateRefused, ""},
      {"a negative integer", set_on<DateValue>("20040101", "-5"), kDateRefusedInteger, ""},
      {"empty date", set_on<DateValue>("20040101", ""), 0, ""},
      {"three empty parts keep the date", set_parts_on("20040811", "", "", ""), 0, "20040811"},
      {"leap day", set_on<DateValue>("20000229"), 0, "20000229"},
      {"no leap day in 1900", set_on<DateValue>("19000229"), kDateRefusedInteger, ""},
      {"date and time of twelve digits", set_on<DateTimeValue>("200408110930"), kNotAllowed, ""},
      {"second 60", set_on<DateTimeValue>("20040811093060"), kNotAllowed, ""},
      {"date and time", set_on<DateTimeValue>("20040811093059"), 0, "20040811093059"},
      {"hour 24 in a date and time", set_on<DateTimeValue>("20040811245959"), 0,
       "20040811245959"},
      {"date and time too long", set_on<DateTimeValue>("20040811093059", "200408110930590"),
       kTooLong, "20040811093059"},
      {"date and time with slashes", set_on<DateTimeValue>("2004/8/11"), kNotAllowed, ""},
      {"time with a colon", set_on<TimeValue>("9:5"), 0, "0905"},
      {"three digits", set_on<TimeValue>("930"), 0, "0930"},
      {"minute 60", set_on<TimeValue>("1200", "2460"), kTimeRefusedInteger, ""},
      {"hour 24 passes", set_on<TimeValue>("2459"), 0, "2459"},
      {"hour 25", set_on<TimeValue>("2500"), kTimeRefusedInteger, ""},
      {"two letters", set_on<TimeValue>("1200", "ab"), kTimeRefused, ""},
      {"colon without minute", set_on<TimeValue>("1200", "9:"), kTimeRefused, ""},
      {"two digits", set_on<TimeValue>("1200", "12"), kNotAllowed, ""},
      {"2350 and 20", add_minutes(nullptr, 2350, 20), 0, "2410"},
      {"0010 and -20", add_minutes(nullptr, 10, -20), 0, "2350"},
      {"0010 and -70", add_minutes(nullptr, 10, -70), 0, "0000"},
      {"1000 and 130", add_minutes("0800", 1000, 130), 0, "1210"},
      {"1000 and -130", add_minutes(nullptr, 1000, -130), 0, "0750"},
      {"past 24:59", add_minutes(nullptr, 2440, 30), 0, "2400"},
      {"a day ahead", add_minutes(nullptr, 1000, 1440), 0, "2400"},
      {"0229", set_on<MonthDayValue>("0229"), 0, "0229"},
      {"0230", set_on<MonthDayValue>("0101", "0230"), kNotAllowed, ""},
      {"month 13", set_on<MonthDayValue>("1301"), kNotAllowed, ""},
      {"month-day too long", set_on<MonthDayValue>("0101", "01011"), kTooLong, "0101"},
      {"required month-day empty", set_on<RequiredMonthDayValue>("0101", ""), kRequiredEmpty, "0101"},
      {"year", set_on<YearValue>("2004"), 0, "2004"},
      {"negative year", set_on<YearValue>("2004", "-200"), kNotAllowed, ""},
      {"short year", set_on<YearValue>("2004", "204"), kNotAllowed, ""},
      {"31 January plus a month", add_months("20040131", 1), 0, "20040229"},
      {"15 January less a month", add_months("20040115", -1), 0, "20031215"},
      {"15 December plus 12 months", add_months("20041215", 12), 0, "20051215"},
      {"25 August in the last week", in_last_week(20040825), 0, "true"},
      {"24 August not in the last week", in_last_week(20040824), 0, "false"},
      {"February 2004 from Sunday", month_grid(2004, 2, 0), 0,
       "201 202 203 204 205 206 207|208 209 210 211 212 213 214|215 216 217 218 219 220 221|"
       "222 223 224 225 226 227 228|229 301 302 303 304 305 306|0"},
      {"February 2004 from Monday", month_grid(2004, 2, 1), 0,
       "126 127 128 129 130 131 201|202 203 204 205 206 207 208|209 210 211 212 213 214 215|"
       "216 217 218 219 220 221 222|223 224 225 226 227 228 229|0"},
  };
  // Both checks are non-fatal and carry the name, so one failing row does not hide the rest.
  for (const EdgeCase& c : cases) {
    std::string result;
    EXPECT_EQ(c.run(result), c.code) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
  }
}

TEST(DateValueParts, DateParts) {
  DateValue v;
  ASSERT_EQ(v.set("20040811"), 0);
  EXPECT_EQ(v.set_parts("", "", ""), 0);
  EXPECT_STREQ(v.c_str(), "20040811");
  EXPECT_EQ(v.set_parts(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(v.set_parts("2004", "", "11"), kDateRefusedInteger);
  EXPECT_EQ(v.set_parts("20045", "8", "11"), kTooLong);
  EXPECT_EQ(v.set_parts("2004", "8", ".5"), kDecimalPoint);
  EXPECT_EQ(v.set_parts("2004", "x", "1"), kNotNumber);
  // None of the four refusals above touched the date. The first shares its code with 30 February
  // below, which does empty it, so the code alone does not tell whether the old value survives.
  EXPECT_STREQ(v.c_str(), "20040811");
  EXPECT_EQ(v.set_parts("2005", "2", "3"), 0);
  EXPECT_STREQ(v.c_str(), "20050203");
  EXPECT_EQ(v.set_parts("2005", "2", "30"), kDateRefusedInteger);
  EXPECT_STREQ(v.c_str(), "");
  EXPECT_EQ(v.set_parts_required("", "", ""), kRequiredEmpty);
  EXPECT_EQ(v.set_required(""), kRequiredEmpty);
  EXPECT_EQ(v.set_required(nullptr), kRequiredEmpty);
  EXPECT_EQ(v.set_required("20040301"), 0);
  EXPECT_EQ(v.year(), 2004);
  EXPECT_EQ(v.month(), 3);
  EXPECT_EQ(v.day(), 1);
  EXPECT_EQ(v.step_back_day(), 0);
  EXPECT_STREQ(v.c_str(), "20040229");
  v.reset();
  // Without a stored date the parts read as -1 and there is no day to step back from.
  EXPECT_EQ(v.year(), -1);
  EXPECT_EQ(v.step_back_day(), kNotAllowed);
}

TEST(DateValueParts, TimeParts) {
  TimeValue t;
  ASSERT_EQ(t.set("0930"), 0);
  EXPECT_EQ(t.set_parts("", ""), 0);
  EXPECT_STREQ(t.c_str(), "0930");
  // A minute needs its hour, whereas an hour alone is enough: 7 and an empty minute become 0700
  // below.
  EXPECT_EQ(t.set_parts("", "15"), kNotAllowed);
  EXPECT_EQ(t.set_parts("123", "15"), kTooLong);
  EXPECT_EQ(t.set_parts("x", "15"), kNotNumber);
  EXPECT_EQ(t.set_parts("7", ""), 0);
  EXPECT_STREQ(t.c_str(), "0700");
  EXPECT_EQ(t.hour(), 7);
  EXPECT_EQ(t.minute(), 0);
  EXPECT_EQ(t.set_parts("7", "60"), kTimeRefusedInteger);
  // Refusing minute 60 also emptied the stored 0700, hence the -1.
  EXPECT_EQ(t.hour(), -1);

  DateTimeValue dt;
  ASSERT_EQ(dt.set("20040811093005"), 0);
  EXPECT_EQ(dt.hour(), 9);
  EXPECT_EQ(dt.minute(), 30);
  EXPECT_EQ(dt.day(), 11);

  MonthDayValue md;
  ASSERT_EQ(md.set("1231"), 0);
  EXPECT_EQ(md.month(), 12);
  EXPECT_EQ(md.day(), 31);
  md.reset();
  EXPECT_EQ(md.month(), -1);
}

// Values read from files go through assign: the year takes a date's first
// four characters and is validated like a set.
TEST(DateValueParts, AssignValidatesYearAndMonthDay) {
  YearValue year;
  // The length decides what is taken, not the text's end: 4 of these eight characters give 2004,
  // while all 8 are too many for a year.
  EXPECT_EQ(year.assign("20040811", 4), 0);
  EXPECT_STREQ(year.c_str(), "2004");
  EXPECT_EQ(year.assign("20040811", 8), kTooLong);
  // Four characters pass the length rule, so it is the sign that gets this refused, and the stored
  // 2004 is emptied.
  EXPECT_EQ(year.assign("-1234", 4), kNotAllowed);
  EXPECT_STREQ(year.c_str(), "");
  MonthDayValue md;
  EXPECT_EQ(md.assign("0230", 4), kNotAllowed);
  EXPECT_STREQ(md.c_str(), "");
  RequiredMonthDayValue required;
  EXPECT_EQ(required.assign("", 0), kRequiredEmpty);
}

TEST(DateValueParts, ClearThree) {
  DateValue a;
  TimeValue b;
  MonthDayValue c;
  // The fields are filled first, since empty ones would pass the checks below without any
  // clearing.
  ASSERT_EQ(a.set("20040811"), 0);
  ASSERT_EQ(b.set("0930"), 0);
  ASSERT_EQ(c.set("0811"), 0);
  field_clear_three(a, b, c);
  EXPECT_TRUE(a.is_empty());
  EXPECT_TRUE(b.is_empty());
  EXPECT_TRUE(c.is_empty());
}

}  // namespace
}  // namespace tlv
