/*
 * Checks the coded setting classes through tables of inputs, result codes and stored texts. Each
 * class is wrapped in a Kind that makes a fresh object behind a FieldValue pointer, so one loop
 * can run every class through its virtual set and reset. Starting values are stored with the
 * qualified FieldValue::set, which skips the class's rule. Separate tests cover the exact-text
 * queries, the virtual base classes, the changeable font default and the formatting of decimals.
 */
#include "forms/form_values.h"
#include "forms/codes.h"

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace tlv {
namespace {

// The name appears in failure messages, since one loop serves all the classes and the line of the
// check does not tell which one failed.
struct Kind {
  const char* name;
  std::function<std::unique_ptr<FieldValue>()> make;
};

template <class T>
Kind kind(const char* name) {
  // The lambda's unique_ptr<T> converts to the base pointer, so T has to derive from FieldValue,
  // and later calls reach T's overrides.
  return {name, [] { return std::make_unique<T>(); }};
}

const Kind kBinary = kind<BinaryFlagField>("BinaryFlagField");
const Kind kChoice = kind<ChoiceField>("ChoiceField");
const Kind kPartType = kind<PartTypeField>("PartTypeField");
const Kind kFontSize = kind<FontSizeField>("FontSizeField");
const Kind kColour = kind<ColourField>("ColourField");
const Kind kAlign = kind<AlignField>("AlignField");
const Kind kLeftRight = kind<LeftRightField>("LeftRightField");
const Kind kDecimals = kind<DecimalsField>("DecimalsField");
const Kind kYearDigits = kind<YearDigitsField>("YearDigitsField");
const Kind kZeroOne = kind<ZeroOneField>("ZeroOneField");
const Kind kZeroToThree = kind<ZeroToThreeField>("ZeroToThreeField");

TEST(FormValuesTest, EachClassStartsAtItsResetValue) {
  const struct {
    const Kind& kind;
    const char* initial;
  } cases[] = {
      {kBinary, ""},     {kChoice, "0"},         {kPartType, ""},  {kFontSize, "2"},
      {kColour, "#000000"}, {kAlign, "left"},    {kLeftRight, "left"}, {kDecimals, ""},
      {kYearDigits, "4"}, {kZeroOne, "0"},       {kZeroToThree, "0"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<FieldValue> v = c.kind.make();
    EXPECT_STREQ(v->c_str(), c.initial) << c.kind.name;
    // "x" is no class's initial value, so a reset that did nothing would show. The qualified call
    // is needed because several of the classes would refuse "x".
    ASSERT_EQ(v->FieldValue::set("x"), 0);
    EXPECT_EQ(v->reset(), 0);
    EXPECT_STREQ(v->c_str(), c.initial) << c.kind.name << " after reset";
  }
}

// Every set starts from a value that is neither the input nor the reset
// value where the class allows one, so "unchanged" and "reset" differ.
TEST(FormValuesTest, AcceptedAndRefusedTexts) {
  // Two kinds of refusal are told apart. A text that is too long or no integer keeps the value
  // before it, as "100" leaves a part type at "5", while kNotAllowed means that the reset value
  // was stored, as "12" leaves it empty.
  const struct {
    const Kind& kind;
    const char* before;  // stored unvalidated first
    const char* text;
    int code;
    const char* after;
  } cases[] = {
      {kBinary, "1", "", 0, ""},
      {kBinary, "1", "0", 0, "0"},
      {kBinary, "0", "1", 0, "1"},
      {kBinary, "1", "2", kNotAllowed, ""},
      {kBinary, "1", "x", 0, "x"},  // no digits read as 0
      {kBinary, "1", " 1", 0, " 1"},
      {kBinary, "1", "-1", kNotAllowed, ""},
      {kBinary, "1", "12345678", kTooLong, "1"},
      {kChoice, "1", "3", 0, "3"},
      {kChoice, "1", "", kNotAllowed, "0"},
      {kChoice, "1", "4", kNotAllowed, "0"},
      {kChoice, "1", "01", kNotAllowed, "0"},
      {kPartType, "5", "11", 0, "11"},
      {kPartType, "5", "1", 0, "1"},
      {kPartType, "5", "07", 0, "07"},
      {kPartType, "5", "12", kNotAllowed, ""},
      {kPartType, "5", "0", kNotAllowed, ""},
      {kPartType, "5", "", kNotAllowed, ""},
      {kPartType, "5", "100", kTooLong, "5"},
      {kFontSize, "5", "+4", 0, "7"},
      {kFontSize, "5", "+9", 0, "7"},
      {kFontSize, "5", "+04", 0, "7"},
      {kFontSize, "5", "+0", 0, "3"},
      {kFontSize, "5", "-2", 0, "1"},
      {kFontSize, "5", "-1", 0, "2"},
      {kFontSize, "5", "-3", 0, "1"},
      {kFontSize, "5", "-0", 0, "1"},
      {kFontSize, "5", "0", 0, "1"},
      {kFontSize, "5", "12", 0, "7"},
      {kFontSize, "2", "5", 0, "5"},
      {kFontSize, "2", "6 \r\n", 0, "6"},
      {kFontSize, "5", "", 0, "2"},
      {kFontSize, "5", "big", 0, "2"},
      {kFontSize, "5", "+x", 0, "2"},
      {kFontSize, "5", "123456789", 0, "7"},
      {kFontSize, "5", "1234567890", kTooLong, "5"},
      {kColour, "blue", "", 0, "#000000"},
      {kColour, "blue", "red", 0, "red"},
      {kColour, "blue", "#FF0000", 0, "#FF0000"},
      {kColour, "blue", "\"><b>x", 0, "\"><b>x"},  // kept: whoever writes it escapes it
      {kColour, "blue", "#FF00001", kTooLong, "blue"},
      {kAlign, "right", "center", 0, "center"},
      {kAlign, "center", "right", 0, "right"},
      {kAlign, "right", "left", 0, "left"},
      {kAlign, "right", "Center", kNotAllowed, "left"},
      {kAlign, "right", "", kNotAllowed, "left"},
      {kLeftRight, "right", "left", 0, "left"},
      {kLeftRight, "left", "right", 0, "right"},
      {kLeftRight, "right", "center", kNotAllowed, "left"},
      {kDecimals, "1", "", 0, ""},
      {kDecimals, "1", "0", 0, "0"},
      {kDecimals, "1", "2", 0, "2"},
      {kDecimals, "1", "3", kNotAllowed, ""},
      {kDecimals, "1", "-1", kNotAllowed, ""},
      {kDecimals, "1", "1.5", kDecimalPoint, "1"},
      {kDecimals, "1", "two", kNotNumber, "1"},
      {kDecimals, "1", "1234567890", kIntegerTooLong, "1"},
      {kYearDigits, "2", "4", 0, "4"},
      {kYearDigits, "4", "2", 0, "2"},
      {kYearDigits, "2", "3", kNotAllowed, "4"},
      {kYearDigits, "2", "", kNotAllowed, "4"},
      {kZeroOne, "1", "0", 0, "0"},
      {kZeroOne, "0", "1", 0, "1"},
      {kZeroOne, "1", "2", kNotAllowed, "0"},
      {kZeroOne, "1", "", kNotAllowed, "0"},
      {kZeroToThree, "1", "3", 0, "3"},
      {kZeroToThree, "1", "4", kNotAllowed, "0"},
      {kZeroToThree, "1", "", kNotAllowed, "0"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<FieldValue> v = c.kind.make();
    // A new object for each row keeps one row's result from reaching the next. Without the
    // unchecked store, many rows would start at the reset value and could not show a reset.
    ASSERT_EQ(v->FieldValue::set(c.before), 0) << c.kind.name;
    EXPECT_EQ(v->set(c.text), c.code) << c.kind.name << " \"" << c.text << "\"";
    EXPECT_STREQ(v->c_str(), c.after) << c.kind.name << " \"" << c.text << "\"";
  }
}

TEST(FormValuesTest, TestsAreExactTexts) {
  PartTypeField type;
  // "07" passes set because it reads as 7, yet not even is_7 holds, so such a part counts as none
  // of the types.
  ASSERT_EQ(type.set("07"), 0);
  EXPECT_FALSE(type.is_1() || type.is_2() || type.is_3() || type.is_4() || type.is_5() || type.is_6() ||
               type.is_7() || type.is_8() || type.is_9() || type.is_10() || type.is_11());
  ASSERT_EQ(type.set("11"), 0);
  // "11" must not count as type 1, although it begins with the same digit.
  EXPECT_TRUE(type.is_11());
  EXPECT_FALSE(type.is_1());

  ChoiceField choice;
  ASSERT_EQ(choice.set("2"), 0);
  EXPECT_TRUE(choice.is_2());
  EXPECT_FALSE(choice.is_0() || choice.is_1() || choice.is_3());

  BinaryFlagField flag;
  // " 1" reads as 1 and is stored with its space, so the exact comparison in is_1 fails until a
  // plain "1" is set.
  ASSERT_EQ(flag.set(" 1"), 0);
  EXPECT_FALSE(flag.is_1());
  ASSERT_EQ(flag.set("1"), 0);
  EXPECT_TRUE(flag.is_1());

  AlignField align;
  ASSERT_EQ(align.set("center"), 0);
  EXPECT_TRUE(align.is_center());
  EXPECT_FALSE(align.is_right());
}

// Owners reach the fields through FieldValue; the tests through the field.
TEST(FormValuesTest, VirtualBaseFieldsWorkThroughTheValueInterface) {
  // ChoiceField has CodeValue as a virtual base. The kNotAllowed shows that a call through the
  // base pointer arrives at ChoiceField's own rule.
  std::unique_ptr<FieldValue> v = std::make_unique<ChoiceField>();
  EXPECT_EQ(v->set("9"), kNotAllowed);
  EXPECT_STREQ(v->c_str(), "0");
  // The capacity counts the terminator, so 8 leaves room for seven characters, which is why
  // "12345678" is too long in the table above.
  EXPECT_EQ(v->capacity(), 8);
  std::unique_ptr<CodeValue> flag = std::make_unique<BinaryFlagField>();
  EXPECT_EQ(flag->set("2"), kNotAllowed);
  EXPECT_TRUE(flag->is_empty());
}

TEST(FormValuesTest, FontSizeResetsToTheOwnersDefault) {
  FontSizeField size;
  // The field keeps only the pointer it is given, so the text has to live at least as long as the
  // field. A static array does.
  static const char kLineDefault[] = "3";
  size.set_default(kLineDefault);
  EXPECT_EQ(size.reset(), 0);
  EXPECT_STREQ(size.c_str(), "3");
  // A word has no size of its own and falls back to the default set by the owner, not to the
  // built-in "2".
  EXPECT_EQ(size.set("word"), 0);
  EXPECT_STREQ(size.c_str(), "3");
}

// Empty places count as 0. The value -0.125 is exact in binary and lies halfway between two
// results, and the expected "-0.12" is the one with the even last digit.
TEST(FormValuesTest, DecimalsFormatByPlaces) {
  const struct {
    const char* places;
    double number;
    const char* text;
  } cases[] = {
      {"", 12, "12"}, {"0", 12.4, "12"}, {"1", 12, "12.0"}, {"2", 12, "12.00"}, {"2", -0.125, "-0.12"},
  };
  for (const auto& c : cases) {
    DecimalsField d;
    ASSERT_EQ(d.set(c.places), 0);
    // The old content shows that the buffer is replaced and not appended to.
    std::string out = "old";
    EXPECT_EQ(d.format_decimals(c.number, &out), 0);
    EXPECT_EQ(out, c.text) << c.places;
  }
  DecimalsField d;
  // A null buffer is allowed and also answers 0.
  EXPECT_EQ(d.format_decimals(1, nullptr), 0);
}

}  // namespace
}  // namespace tlv
