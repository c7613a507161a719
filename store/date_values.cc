/*
 * Turns date and time texts into fixed-width digit strings, checks them and stores them in field
 * values. Loose input is rewritten first: separated texts and separate parts become padded digits,
 * which then pass through the class's set. DateValue and TimeValue check before storing, while the
 * date-time, year and month-day classes store first and check what was stored. In both orders a
 * text that fails the calendar or clock check leaves the value empty, whereas part texts refused
 * before set leave it as it was. The readers cut numbers from fixed byte positions, so they rely
 * on that padded layout.
 */
#include "store/date_values.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "store/codes.h"
#include "store/dates.h"
#include "store/sjis.h"

namespace tlv {
namespace {

bool is_integer_text(const std::string& text) {
  std::string copy = text;  // the test trims in place
  return str_is_integer(copy);
}

// Reads count numbers separated by sep as "%d<sep>%d..." would: blanks before
// each number, an optional sign, at least one digit. Anything after the last
// number is ignored. False when any number is missing.
bool scan_numbers(std::string_view text, char sep, int count, int* out) {
  std::size_t i = 0;
  for (int k = 0; k < count; ++k) {
    if (k > 0) {
      // The separator must follow the previous digits directly: blanks are skipped after it, not
      // before, so "2024/ 1/5" reads but "2024 /1/5" does not.
      if (i >= text.size() || text[i] != sep) return false;
      ++i;
    }
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    const std::size_t digits = i;
    long long n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      // Once n reaches 100000000 further digits are consumed but dropped. The result therefore
      // never exceeds 999999999 and fits an int.
      if (n < 100000000LL) n = n * 10 + (text[i] - '0');
    }
    if (i == digits) return false;
    out[k] = static_cast<int>(negative ? -n : n);
  }
  return true;
}

bool has_short_form(const std::string& text, char sep) {
  return text.size() < 12 && sjis_find(text, sep) != std::string::npos;
}

std::string format_ints(const char* format, int a, int b, int c = 0) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, a, b, c);
  return buf;
}

// The integer rule of a part text, as an IntegerValue would apply it.
int integer_rule(const char* part) {
  // A throwaway value takes the part, so a refused part leaves the caller's own value untouched.
  IntegerValue probe;
  return probe.set(part);
}

int slice_or_minus_one(const FieldValue& v, std::size_t pos, std::size_t len) {
  // Emptiness is tested first, so no slice is taken from an empty value.
  return v.is_empty() ? -1 : date_slice_int(v.c_str(), pos, len);
}

}  // namespace

int DateValue::set(const char* text) {
  const char* given = text != nullptr ? text : "";
  // Most texts are stored dates, without a separator: checked where they lie.
  if (std::strpbrk(given, "/-") == nullptr) {
    if (*given != '\0' && date_check(given) != 0) {
      // Resetting before the integer test leaves the value empty even when that test's copy runs
      // out of memory.
      reset();
      try {
        return is_integer_text(given) ? kDateRefusedInteger : kDateRefused;
      } catch (const std::bad_alloc&) {
        return kNoMemory;
      }
    }
    return set_fixed_digits(given) != 0 ? kDateRefused : 0;
  }
  try {
    std::string t = given;
    int parts[3];
    // The first separator found decides: "2024-1-5" becomes "20240105" and the loop ends. A text
    // of 12 bytes or more is not rewritten and meets date_check as it came.
    for (char sep : {'/', '-'}) {
      if (!has_short_form(t, sep)) continue;
      // A text with a separator must give all three numbers.
      if (!scan_numbers(t, sep, 3, parts)) {
        reset();
        return is_integer_text(t) ? kDateRefusedInteger : kDateRefused;
      }
      t = format_ints("%04d%02d%02d", parts[0], parts[1], parts[2]);
      break;
    }
    if (!t.empty() && date_check(t.c_str()) != 0) {
      reset();
      return is_integer_text(t) ? kDateRefusedInteger : kDateRefused;
    }
    return set_fixed_digits(t.c_str()) != 0 ? kDateRefused : 0;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

int DateValue::set_parts(const char* year, const char* month, const char* day) {
  const int empties = empty_text(year) + empty_text(month) + empty_text(day);
  if (empties == 3) return 0;
  if (empties > 0) return kDateRefusedInteger;
  // These limits keep the numbers within their padded widths: "2024", "1", "5" gives "20240105".
  if (std::strlen(year) > 4 || std::strlen(month) > 2 || std::strlen(day) > 2) return kTooLong;
  for (const char* part : {year, month, day}) {
    if (int rc = integer_rule(part); rc != 0) return rc;
  }
  return set(format_ints("%04d%02d%02d", int_reading(year), int_reading(month), int_reading(day))
                 .c_str());
}

int DateValue::year() const { return slice_or_minus_one(*this, 0, 4); }
int DateValue::month() const { return slice_or_minus_one(*this, 4, 2); }
int DateValue::day() const { return slice_or_minus_one(*this, 6, 2); }

int DateValue::step_back_day() {
  if (is_empty()) return kNotAllowed;
  // The new date is built in its own string, so the stored text is not overwritten while it is
  // being read.
  std::string earlier;
  date_add_days(c_str(), -1, earlier);
  return set(earlier.c_str());
}

int DateValue::set_required(const char* text) {
  return empty_text(text) ? kRequiredEmpty : set(text);
}

int DateValue::set_parts_required(const char* year, const char* month, const char* day) {
  // Only the all-empty case is caught here; a partly empty date goes on to set_parts, which
  // answers kDateRefusedInteger.
  if (empty_text(year) && empty_text(month) && empty_text(day)) return kRequiredEmpty;
  return set_parts(year, month, day);
}

int DateTimeValue::set(const char* text) {
  if (int rc = set_fixed_digits(text); rc != 0) return rc;
  if (is_empty()) return 0;
  const char* t = c_str();
  // The date sits at bytes 0 to 7, hhmm at 8 and seconds at 12. Seconds are compared here
  // separately, so "20240105093060" is refused because 60 is not below 60.
  if (date_check(t) == 0 && time_check(t + 8) == 0 && date_slice_int(t, 12, 2) < 60) return 0;
  reset();
  return kNotAllowed;
}

int DateTimeValue::hour() const { return slice_or_minus_one(*this, 8, 2); }
int DateTimeValue::minute() const { return slice_or_minus_one(*this, 10, 2); }

namespace {

// Four digits of an hour up to 24 and a minute up to 59: a stored time,
// which time_check takes as it stands.
bool is_stored_time(const char* text) {
  for (int i = 0; i < 4; ++i) {
    // A short text stops here at its terminator, so the read of text[4] below stays within the
    // string.
    if (text[i] < '0' || text[i] > '9') return false;
  }
  if (text[4] != '\0') return false;
  const int hour = (text[0] - '0') * 10 + (text[1] - '0');
  const int minute = (text[2] - '0') * 10 + (text[3] - '0');
  return hour <= 24 && minute <= 59;
}

}  // namespace

int TimeValue::set(const char* text) {
  // Most texts are stored times: set where they lie.
  if (text != nullptr && is_stored_time(text)) return set_fixed_digits(text);
  try {
    std::string t = text ? text : "";
    int parts[2];
    if (has_short_form(t, ':')) {
      // Like a date, h:m must give both numbers.
      if (!scan_numbers(t, ':', 2, parts)) {
        reset();
        return kTimeRefused;
      }
      t = format_ints("%02d%02d", parts[0], parts[1]);
    } else if (t.size() == 3) {
      // Three bytes without a colon are taken as hmm: "905" becomes "0905", just as "9:05" does
      // above.
      t = "0" + t;
    }
    if (!t.empty() && time_check(t.c_str()) != 0) {
      reset();
      return is_integer_text(t) ? kTimeRefusedInteger : kTimeRefused;
    }
    return set_fixed_digits(t.c_str());
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

int TimeValue::set_parts(const char* hour, const char* minute) {
  if (empty_text(hour) && empty_text(minute)) return 0;
  if (empty_text(hour)) return kNotAllowed;
  // Only the local pointer changes: hour "9" with an empty minute is stored as "0900".
  if (empty_text(minute)) minute = "00";
  if (std::strlen(hour) > 2 || std::strlen(minute) > 2) return kTooLong;
  for (const char* part : {hour, minute}) {
    if (int rc = integer_rule(part); rc != 0) return rc;
  }
  return set(format_ints("%02d%02d", int_reading(hour), int_reading(minute)).c_str());
}

int TimeValue::hour() const { return slice_or_minus_one(*this, 0, 2); }
int TimeValue::minute() const { return slice_or_minus_one(*this, 2, 2); }

int TimeValue::add_minutes(int t, int n) {
  constexpr long long kLastMinute = 24 * 60 + 59;  // 24:59
  // Adding in long long keeps a large n from overflowing. For t 1430 and n 45 the total is 870 +
  // 45 = 915, which is written back as 1515.
  const long long total = static_cast<long long>(t / 100) * 60 + t % 100 + n;
  long long hhmm;
  if (total > kLastMinute) {
    hhmm = 2400;
  } else if (total >= 0) {
    hhmm = total / 60 * 100 + total % 60;
  } else if (total > -60) {
    // From 0030, minus 45 minutes gives -15, so 2360 - 15 = 2345. A total of exactly -60 falls to
    // the last branch and gives 0000.
    hhmm = 2300 + 60 + total;  // the hour before midnight
  } else {
    hhmm = 0;
  }
  char buf[16];
  // Padding restores the leading zeros: 5 minutes past midnight is "0005".
  std::snprintf(buf, sizeof buf, "%04lld", hhmm);
  return set(buf);
}

int YearValue::set(const char* text) {
  if (int rc = set_fixed_digits(text); rc != 0) return rc;
  // Emptiness is tested before the sign, so an empty year is accepted without being read as a
  // number.
  if (is_empty() || as_int() >= 0) return 0;
  reset();
  return kNotAllowed;
}

int MonthDayValue::set(const char* text) {
  if (int rc = set_fixed_digits(text); rc != 0) return rc;
  if (is_empty()) return 0;
  // 2000 is a leap year, so "0229" is checked as "20000229" and passes. The year serves only the
  // check; the value keeps MMDD.
  const std::string date = std::string("2000") + c_str();
  if (date_check(date.c_str()) == 0) return 0;
  reset();
  return kNotAllowed;
}

int MonthDayValue::month() const { return slice_or_minus_one(*this, 0, 2); }
int MonthDayValue::day() const { return slice_or_minus_one(*this, 2, std::string::npos); }

int RequiredMonthDayValue::set(const char* text) {
  // The empty text is refused before the base setter runs, so the earlier month and day stay.
  return empty_text(text) ? kRequiredEmpty : MonthDayValue::set(text);
}

void field_clear_three(FieldValue& a, FieldValue& b, FieldValue& c) {
  a.reset();
  b.reset();
  c.reset();
}

}  // namespace tlv
