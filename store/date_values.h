// Field values that hold dates and times in records: YYYYMMDD, YYYYMMDDhhmmss,
// hhmm, a year and MMDD, each with the input forms a form may send and the
// codes with which it refuses a text. Their display through catalog formats
// lives with the catalog (records/date_format.h).
#pragma once

#include "store/field_value.h"

namespace tlv {

// YYYYMMDD, or empty. Accepts y/m/d and y-m-d as well.
class DateValue : public IntegerValue {
 public:
  DateValue() : IntegerValue(9) {}
  // kDateRefusedInteger a refused integer text, kDateRefused any other refused text (both
  // reset the value); the empty text empties it.
  int set(const char* text) override;
  // Year, month and day texts: all three empty leave the value as it is (0);
  // some empty kDateRefusedInteger; longer than 4, 2, 2 bytes kTooLong; the integer codes.
  virtual int set_parts(const char* year, const char* month, const char* day);

  int year() const;   // -1 when empty
  int month() const;  // -1 when empty
  int day() const;    // -1 when empty
  // One day earlier; kNotAllowed when empty.
  int step_back_day();
  // kRequiredEmpty for no or an empty text, else set.
  int set_required(const char* text);
  // kRequiredEmpty when all three parts are empty, else set_parts.
  int set_parts_required(const char* year, const char* month, const char* day);

 protected:
  explicit DateValue(int capacity) : IntegerValue(capacity) {}
};

// YYYYMMDDhhmmss, or empty; any other text is refused with kNotAllowed (reset),
// a text too long with kTooLong (unchanged).
class DateTimeValue : public DateValue {
 public:
  DateTimeValue() : DateValue(15) {}
  int set(const char* text) override;
  int hour() const;    // -1 when empty
  int minute() const;  // -1 when empty
};

// hhmm (hour 24 allowed, up to 2459), or empty. Accepts h:m and hmm.
class TimeValue : public IntegerValue {
 public:
  TimeValue() : IntegerValue(5) {}
  // kTimeRefusedInteger a refused integer text, kTimeRefused any other
  // (both reset); kTooLong and kNotAllowed from the four-digit rule.
  int set(const char* text) override;
  // Both empty: 0, unchanged; an empty hour with a minute kNotAllowed; longer
  // than 2 bytes kTooLong; the integer codes. An empty minute is "00".
  int set_parts(const char* hour, const char* minute);
  int hour() const;    // -1 when empty
  int minute() const;  // -1 when empty
  // Stores the time t (the number hhmm) plus n minutes: a result past 24:59
  // is 2400; one up to an hour before midnight wraps to 23xx; earlier is 0000.
  int add_minutes(int t, int n);
};

// Four characters forming a non-negative integer, or empty; kNotAllowed (reset).
class YearValue : public IntegerValue {
 public:
  YearValue() : IntegerValue(5) {}
  int assign(const char* text, std::size_t length) override { return assign_checked(text, length); }
  int set(const char* text) override;
};

// MMDD of any year (0229 included), or empty; kNotAllowed (reset).
class MonthDayValue : public IntegerValue {
 public:
  MonthDayValue() : IntegerValue(5) {}
  int assign(const char* text, std::size_t length) override { return assign_checked(text, length); }
  int set(const char* text) override;
  int month() const;  // -1 when empty
  int day() const;    // -1 when empty
};

// MMDD that is never set empty: -10006.
class RequiredMonthDayValue : public MonthDayValue {
 public:
  int set(const char* text) override;
};

// Resets three value fields of a record (the office record's date parts).
void field_clear_three(FieldValue& a, FieldValue& b, FieldValue& c);

}  // namespace tlv
