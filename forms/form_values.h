// The short coded settings of the form parts, the rich-text line part and the
// mail message: small value classes with a fixed capacity, a validating `set`
// and a `reset` to their default. A text longer than the capacity allows is
// refused with kTooLong before any rule applies; a text the rule refuses resets the
// value and answers kNotAllowed, so a record that ignores the code still holds a
// valid setting.
#pragma once

#include <string>

#include "store/field_value.h"

namespace tlv {

// Integer reading 0 or 1 (so also empty, or a text without digits); else
// cleared to empty.
class BinaryFlagField : public virtual CodeValue {
 public:
  int set(const char* text) override;
  virtual bool is_1() const;
};

// Exactly "0", "1", "2" or "3"; else reset to "0".
class ChoiceField : public virtual CodeValue {
 public:
  ChoiceField() { ChoiceField::reset(); }
  int set(const char* text) override;
  int reset() override;
  virtual bool is_0() const;
  virtual bool is_1() const;
  virtual bool is_2() const;
  virtual bool is_3() const;
};

// A form part type: integer reading 1 to 11, at most two characters; else
// cleared to empty. Empty after construction.
class PartTypeField : public CodeValue {
 public:
  PartTypeField() { set_capacity(3); }
  int set(const char* text) override;
  // Exact texts: "07" reads as 7 but is none of them.
  bool is_1() const { return field_text_is_1(*this); }
  bool is_2() const { return field_text_is_2(*this); }
  bool is_3() const { return field_text_is_3(*this); }
  bool is_4() const { return compare("4") == 0; }
  bool is_5() const { return compare("5") == 0; }
  bool is_6() const { return compare("6") == 0; }
  bool is_7() const { return compare("7") == 0; }
  bool is_8() const { return compare("8") == 0; }
  bool is_9() const { return compare("9") == 0; }
  bool is_10() const { return compare("10") == 0; }
  bool is_11() const { return compare("11") == 0; }
};

// An HTML font size "1" to "7". Relative sizes "-2" to "+4" (relative to 3)
// map to their absolute size, other signed numbers to the nearest end, other
// numbers are clamped; an empty text or a word gives the default. Never
// refuses a text that fits (at most 9 characters).
class FontSizeField : public CodeValue {
 public:
  FontSizeField() {
    set_capacity(10);
    FontSizeField::reset();
  }
  int set(const char* text) override;
  int reset() override;
  // The text reset stores; a constant text that outlives the field.
  void set_default(const char* text) { default_ = text; }
  const char* default_text() const { return default_; }

 private:
  const char* default_ = "2";
};

// Any text of at most 7 characters; empty becomes "#000000".
class ColourField : public CodeValue {
 public:
  ColourField() { ColourField::reset(); }
  int set(const char* text) override;
  int reset() override;
};

// Exactly "left", "center" or "right"; else reset to "left".
class AlignField : public CodeValue {
 public:
  AlignField() { AlignField::reset(); }
  int set(const char* text) override;
  int reset() override;
  bool is_center() const { return compare("center") == 0; }
  bool is_right() const { return compare("right") == 0; }
};

// Exactly "left" or "right"; else reset to "left".
class LeftRightField : public AlignField {
 public:
  int set(const char* text) override;
};

// Decimal places 0 to 2 as an integer text, or empty (0 places); else
// cleared to empty. The integer rules of IntegerValue come first.
class DecimalsField : public IntegerValue {
 public:
  int set(const char* text) override;
  // The number with "%0.1f", "%0.2f" or "%0.0f" by the places held; the
  // buffer is emptied first, a null buffer does nothing. Always 0.
  int format_decimals(double number, std::string* buf) const;
};

// Exactly "2" or "4" (digits of a year); else reset to "4".
class YearDigitsField : public CodeValue {
 public:
  YearDigitsField() { YearDigitsField::reset(); }
  int set(const char* text) override;
  int reset() override;
};

// Exactly "0" or "1"; else reset to "0".
class ZeroOneField : public CodeValue {
 public:
  ZeroOneField() { ZeroOneField::reset(); }
  int set(const char* text) override;
  int reset() override;
};

// Exactly "0", "1", "2" or "3"; else reset to "0".
class ZeroToThreeField : public CodeValue {
 public:
  ZeroToThreeField() { ZeroToThreeField::reset(); }
  int set(const char* text) override;
  int reset() override;
};

}  // namespace tlv
