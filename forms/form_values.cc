/*
 * Implements the validating setters, defaults and exact-text tests of the coded form settings.
 * Most setters store the text first and then judge the stored value, so the capacity check comes
 * before the rule, and a refused value is replaced by the class's reset value. Font size and
 * colour instead turn unsuitable input into a usable value, and decimals add a range to the
 * integer rules of their base class.
 */
#include "forms/form_values.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "store/codes.h"
#include "store/sjis.h"

namespace tlv {

namespace {


// Stores the text; a stored text the rule refuses resets the value.
template <class Rule>
int store_checked(FieldValue& value, const char* text, Rule accepts) {
  // The qualified call bypasses the override, which would otherwise call itself again. When it
  // fails, the code is passed on without a reset.
  if (int rc = value.FieldValue::set(text); rc != 0) return rc;
  if (accepts(value)) return 0;
  // Goes to the class's own reset, so a refused "4" becomes "0" in a ChoiceField while a refused
  // "12" leaves a PartTypeField empty.
  value.reset();
  return kNotAllowed;
}

bool is_one_of(const FieldValue& value, std::initializer_list<const char*> texts) {
  for (const char* t : texts)
    if (value.compare(t) == 0) return true;
  return false;
}

bool all_digits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// An optional leading "-" and at least one digit, nothing else.
bool integer_text(const std::string& text) {
  // On an empty text, text[0] is the terminating null character, so the whole text goes to
  // all_digits and is refused. A lone "-" fails too, because nothing is left after it.
  return all_digits(text[0] == '-' ? text.substr(1) : text);
}

}  // namespace

int BinaryFlagField::set(const char* text) {
  return store_checked(*this, text, [](const FieldValue& v) { return v.as_int() == 0 || v.as_int() == 1; });
}

bool BinaryFlagField::is_1() const { return field_text_is_1(*this); }

int ChoiceField::set(const char* text) {
  return store_checked(*this, text, [](const FieldValue& v) { return is_one_of(v, {"0", "1", "2", "3"}); });
}

int ChoiceField::reset() { return FieldValue::set("0"); }
bool ChoiceField::is_0() const { return field_text_is_0(*this); }
bool ChoiceField::is_1() const { return field_text_is_1(*this); }
bool ChoiceField::is_2() const { return field_text_is_2(*this); }
bool ChoiceField::is_3() const { return field_text_is_3(*this); }

int PartTypeField::set(const char* text) {
  return store_checked(*this, text, [](const FieldValue& v) { return v.as_int() >= 1 && v.as_int() <= 11; });
}

int FontSizeField::set(const char* text) {
  if (int rc = FieldValue::set(text); rc != 0) return rc;
  if (is_empty()) return reset();
  // These have to be matched before the sign rule below, which would turn "+1" into "7" instead of
  // "4".
  static constexpr const char* kRelative[][2] = {{"-2", "1"}, {"-1", "2"}, {"+0", "3"}, {"+1", "4"},
                                                 {"+2", "5"}, {"+3", "6"}, {"+4", "7"}};
  for (const auto& r : kRelative)
    if (compare(r[0]) == 0) return FieldValue::set(r[1]);
  try {
    std::string t = c_str();
    const char sign = t[0];
    if (sign == '-' || sign == '+') {
      std::string rest = t.substr(1);
      str_trim_right(rest);
      // "+04" is not in the table but has only digits after its sign, so it becomes "7", and "-0"
      // becomes "1". "+x" stays as it is and ends in the reset below.
      if (all_digits(rest)) t.assign(1, sign == '-' ? '1' : '7');
    }
    str_trim_right(t);
    if (t.empty() || !integer_text(t)) return reset();
    const int n = int_reading(t.c_str());
    if (n < 1) return FieldValue::set("1");
    if (n > 7) return FieldValue::set("7");
    // Stores the trimmed text, so "6 \r\n" is kept as "6".
    return FieldValue::set(t.c_str());
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

// The default passes through set like any other text. It has to be a number, because set answers
// an empty text or a word by calling reset.
int FontSizeField::reset() { return set(default_ ? default_ : "2"); }

int ColourField::set(const char* text) {
  if (int rc = FieldValue::set(text); rc != 0) return rc;
  // Only emptiness is checked, so any other text that fits is kept unchanged and has to be escaped
  // where it is written out.
  return is_empty() ? reset() : 0;
}

int ColourField::reset() { return FieldValue::set("#000000"); }

int AlignField::set(const char* text) {
  return store_checked(*this, text,
                       [](const FieldValue& v) { return is_one_of(v, {"left", "center", "right"}); });
}

int AlignField::reset() { return FieldValue::set("left"); }

int LeftRightField::set(const char* text) {
  return store_checked(*this, text, [](const FieldValue& v) { return is_one_of(v, {"left", "right"}); });
}

int DecimalsField::set(const char* text) {
  if (int rc = IntegerValue::set(text); rc != 0) return rc;
  // "1.5" already failed above and leaves the old value in place, whereas "3" is a valid integer
  // that was stored and is therefore cleared here.
  if (is_empty() || (as_int() >= 0 && as_int() <= 2)) return 0;
  reset();
  return kNotAllowed;
}

int DecimalsField::format_decimals(double number, std::string* buf) const {
  if (!buf) return 0;
  buf->clear();
  const char* format = as_int() == 1 ? "%0.1f" : as_int() == 2 ? "%0.2f" : "%0.0f";
  // The first call only measures. 12 with two places gives 5, so the buffer gets 6 bytes for
  // "12.00" and its terminator, which the resize then drops.
  const int n = std::snprintf(nullptr, 0, format, number);
  if (n <= 0) return 0;
  try {
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, number);
    out.resize(static_cast<std::size_t>(n));
    *buf = std::move(out);
  } catch (const std::bad_alloc&) {
    buf->clear();
  }
  return 0;
}

int YearDigitsField::set(const char* text) {
  return store_checked(*this, text, [](const FieldValue& v) { return is_one_of(v, {"2", "4"}); });
}

int YearDigitsField::reset() { return FieldValue::set("4"); }

int ZeroOneField::set(const char* text) {
  // An empty text is refused here, unlike in BinaryFlagField, where it reads as 0 and stays empty.
  return store_checked(*this, text, [](const FieldValue& v) { return is_one_of(v, {"0", "1"}); });
}

int ZeroOneField::reset() { return FieldValue::set("0"); }

int ZeroToThreeField::set(const char* text) {
  return store_checked(*this, text, [](const FieldValue& v) { return is_one_of(v, {"0", "1", "2", "3"}); });
}

int ZeroToThreeField::reset() { return FieldValue::set("0"); }

}  // namespace tlv
