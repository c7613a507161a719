// The value classes of the settings records: flags, small choices, colour
// themes, weekly day patterns and addresses. Each `set` enforces its kind's
// rule, each `reset` restores its default through `set`. Unless noted, they
// are short codes (at most 7 bytes): a longer text is refused with kTooLong before
// any rule applies, and the value keeps its previous text.
#pragma once

#include <string>

#include "store/field_value.h"
#include "store/int_range_value.h"

namespace tlv {

// Integer reading tests and resets shared by the settings records.
bool field_is_2(const FieldValue& v);
bool field_is_3(const FieldValue& v);
bool field_is_4(const FieldValue& v);
bool field_is_not_2(const FieldValue& v);
bool field_equals_1(const FieldValue& v);
int field_reset_to_1(FieldValue& v);
int field_reset_to_4(FieldValue& v);

// "", "1", "0"; "checked" becomes "1"; else reset to "1" and kNotAllowed.
class CheckboxValue : public CheckboxRuleValue {
 public:
  CheckboxValue() : CheckboxRuleValue("1") {}
};

// Exactly "1", "0" or ""; else reset to "0" and kNotAllowed.
class FlagValue : public CodeValue {
 public:
  int set(const char* text) override;
  int reset() override { return field_reset_to_0(*this); }
};

// The rule of FlagValue, under the name the settings records use.
using FlagSettingValue = FlagValue;

// Integer reading 0 to 6; else reset to "1" and kNotAllowed.
class ColourThemeValue : public IntRangeValue<0, 6, ResetTo<1>> {
 public:
  // The theme's main, light and text colours and its colour word (the name of
  // its image folder); any output may be null. The four further outputs get
  // fixed colours that no page uses.
  virtual void theme_colours(std::string* main, std::string* light, std::string* text, std::string* word,
                             std::string* extra_main = nullptr, std::string* extra_light = nullptr,
                             std::string* extra_link = nullptr, std::string* extra_alert = nullptr) const;
};

// As ColourThemeValue, but empty after a reset.
class OptionalColourThemeValue : public ColourThemeValue {
 public:
  int reset() override { return FieldValue::reset(); }
};

// Integer reading 0 to 4; else reset to "1" and kNotAllowed.
using Choice0to4Value = IntRangeValue<0, 4, ResetTo<1>>;

// Integer reading 0 to 4, an empty text stored as "3"; else reset to "3" and kNotAllowed.
using Choice0to4Default3Value = IntRangeValue<0, 4, ResetTo<3>, EmptyAs<3>>;

// "0" or "1" (empty stored as "0"), or the catalog's word for "comxvalflag",
// stored as "1". Another number: reset to "0" and kNotAllowed; another word:
// kNotAllowed with the value unchanged; no catalog word: kNoCatalogWord, value unchanged.
class CatalogFlagValue : public CodeValue {
 public:
  int set(const char* text) override;
  int reset() override { return field_reset_to_0(*this); }
};

// Any text; "true" after a reset.
class TrueDefaultValue : public CodeValue {
 public:
  int reset() override { return set("true"); }
};

// Integer reading 0 or 1, an empty text stored as "0"; else reset to "0" and kNotAllowed.
using ZeroOneValue = IntRangeValue<0, 1, ResetTo<0>, EmptyAs<0>>;

// The rule of ZeroOneValue, for the form records.
using FormZeroOneValue = ZeroOneValue;

// Integer reading 0 or 1 (empty stays empty); else reset to empty and kNotAllowed.
using NumericFlagValue = IntRangeValue<0, 1>;

// Integer reading 1 to 3; any other text, the empty one too, becomes "1" (0).
class Choice1to3Value : public CodeValue {
 public:
  int set(const char* text) override;
  int reset() override { return field_reset_to_1(*this); }
};

// Exactly "1", "2" or ""; else reset to empty and kNotAllowed.
class OneTwoValue : public CodeValue {
 public:
  int set(const char* text) override;
};

// Integer reading 0 to 2; else reset to "1" and kNotAllowed.
using Choice0to2Value = IntRangeValue<0, 2, ResetTo<1>>;

// Any text; "2" after a reset.
class Default2TextValue : public CodeValue {
 public:
  int reset() override { return field_reset_to_2(*this); }
};

// Integer reading 0 to 2; a refused text stays stored with kNotAllowed. "2" after a reset.
class Choice0to2Default2Value : public IntRangeValue<0, 2, KeepRefused, ResetTo<2>> {
 public:
  virtual bool is_2() const { return field_text_is_2(*this); }
  virtual bool is_0() const { return field_text_is_0(*this); }
  virtual bool is_1() const { return field_text_is_1(*this); }
};

// Integer reading 0 to 3; a refused text stays stored with kNotAllowed. "0" after a reset.
using Choice0to3Value = IntRangeValue<0, 3, KeepRefused, ResetTo<0>>;

// One byte: empty, or integer reading 0 to 2; a refused text stays stored
// with kNotAllowed.
class DigitFlagValue : public IntRangeValue<0, 2, KeepRefused> {
 public:
  DigitFlagValue() { set_capacity(2); }
};

// Integer reading 4 or 8; else reset to "4" and kNotAllowed.
class TimecardFormValue : public CodeValue {
 public:
  int set(const char* text) override;
  int reset() override { return field_reset_to_4(*this); }
};

// Integer reading 0 or 1; else reset to "1" and kNotAllowed.
using OneDefaultFlagValue = IntRangeValue<0, 1, ResetTo<1>>;

// Seven day flags in one text of exactly 7 bytes (any bytes); another length:
// reset and kNotAllowed. "0000011" after a reset.
class WeekPatternValue : public TextValue64 {
 public:
  int set(const char* text) override;
  int reset() override { return set("0000011"); }

  // The flag at one position as a number; 0 unless the text has 7 bytes.
  int day(int position) const;
  int day0() const { return day(0); }
  int day1() const { return day(1); }
  int day2() const { return day(2); }
  int day3() const { return day(3); }
  int day4() const { return day(4); }
  int day5() const { return day(5); }
  int day6() const { return day(6); }
};

// The weekly holidays' pattern: the same rule, "1111100" after a reset.
class HolidayWeekPatternValue : public WeekPatternValue {
 public:
  int reset() override { return set("1111100"); }
};

// A dotted address of at most 15 bytes; longer: reset to empty and kNotAllowed.
class IPv4Value : public TextValue64 {
 public:
  int set(const char* text) override;
  // Four parts joined with "."; all empty empties the value; a part empty or
  // not an integer: kNotAllowed with the value unchanged. Parts are not range-tested.
  virtual int set_parts(const char* a, const char* b, const char* c, const char* d);
};

}  // namespace tlv
