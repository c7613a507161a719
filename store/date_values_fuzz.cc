// Form and file texts reach the date and time setters and the calendar
// functions unchecked: none of them may read past a text or overflow.
#include <cstddef>
#include <cstdint>
#include <string>

#include "store/date_values.h"
#include "store/dates.h"

// Runs one fuzz input through the date and time fields and the calendar functions, first as a
// NUL-terminated copy and then, from four bytes up, as a number. Results are ignored, since only a
// crash or a sanitizer report counts, and the offsets come from the input's size.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* t = text.c_str();
  tlv::DateValue date;
  tlv::DateTimeValue datetime;
  tlv::TimeValue time;
  tlv::YearValue year;
  tlv::MonthDayValue month_day;
  date.set(t);
  date.step_back_day();
  datetime.set(t);
  time.set(t);
  year.assign(t, size);
  month_day.assign(t, size);
  std::string out;
  int weekday = 0;
  tlv::date_add_days_checked(t, static_cast<int>(size) * 1000 - 40000, &out, &weekday);
  tlv::date_add_days(t, -static_cast<int>(size) * 997, out);
  tlv::date_add_months(t, static_cast<int>(size) - 100, out);
  tlv::datetime_add_minutes(t, static_cast<int>(size) * 61 - 5000, out);
  tlv::date_days_between(t, "20040811");
  tlv::time_check(t);
  if (size >= 4) {
    const std::int32_t n = static_cast<std::int32_t>(data[0] | data[1] << 8 | data[2] << 16 |
                                                     static_cast<std::uint32_t>(data[3]) << 24);
    tlv::MonthGrid grid;
    // The remainder keeps the year within five digits, so year * 10000 in a grid cell stays near
    // 1000000000 and fits an int.
    tlv::date_month_grid(n % 100000, n / 100000 % 100, n & 1, grid);
    time.add_minutes(n % 10000, n / 10000);
    tlv::date_in_last_week(n);
  }
  return 0;
}
