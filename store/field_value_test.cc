/*
 * Checks the text values from outside, by the codes their setters answer and the text left behind.
 * Tables run by shared helpers cover the setters' rules and the defaults, while tests written out
 * by hand cover what takes several calls, such as cutting, appending, moving and walking a comma
 * list. The set tables start from a non-empty text, since a refusal may keep it, clear it or
 * replace it by a default, and only the text afterwards tells which. Two-byte characters ending in
 * a backslash byte go through the cutting and list tests, where a bytewise cut would split them.
 */
#include "store/field_value.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "store/codes.h"
#include "store/field_value_test_support.h"
#include "store/sjis_test_support.h"

namespace tlv {
namespace {

using testsupport::make_value;
using testsupport::run_reset_cases;
using testsupport::run_set_cases;

// The constructor of CheckboxRuleValue is protected, so each default needs a derived class. Having
// two of them shows that a refusal falls back to the class's own default and not to one fixed
// text.
class CheckboxDefault1 : public CheckboxRuleValue {
 public:
  CheckboxDefault1() : CheckboxRuleValue("1") {}
};
class CheckboxDefault0 : public CheckboxRuleValue {
 public:
  CheckboxDefault0() : CheckboxRuleValue("0") {}
};

// A fixed four-digit value validated on assign as on set, as the year value is.
class FourDigits : public FieldValue {
 public:
  FourDigits() : FieldValue(5) {}
  int set(const char* text) override { return set_fixed_digits(text); }
  // The base assign stores without testing, so it has to be overridden as well. assign_checked
  // calls the set above, and set_fixed_digits stores through the base class, so the two do not
  // recurse.
  int assign(const char* text, std::size_t length) override { return assign_checked(text, length); }
};

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// The plain bounded classes are tried at the last length they accept and at one byte more, such as
// 255 and 256 for a capacity of 256. The Required classes differ from them in refusing an empty
// text.
TEST(FieldValueText, SetAcceptsUpToCapacityLessOneAndRefusesMore) {
  // A row gives a label, the value, its starting text, the text to set, the code and the text
  // afterwards. The spelled-out <null> stands for a null pointer, which is why TextValue64 ends up
  // empty and does not store those six characters.
  run_set_cases({
      {"TextValue256", make_value<TextValue256>(), "old", repeat('a', 255), 0, repeat('a', 255)},
      {"TextValue256", make_value<TextValue256>(), "old", repeat('a', 256), kTooLong, "old"},
      {"TextValue127", make_value<TextValue127>(), "old", repeat('b', 126), 0, repeat('b', 126)},
      {"TextValue127", make_value<TextValue127>(), "old", repeat('b', 127), kTooLong, "old"},
      {"TextValue64", make_value<TextValue64>(), "old", repeat('c', 63), 0, repeat('c', 63)},
      {"TextValue64", make_value<TextValue64>(), "old", repeat('c', 64), kTooLong, "old"},
      {"TextValue64", make_value<TextValue64>(), "old", "", 0, ""},
      {"TextValue64", make_value<TextValue64>(), "old", "<null>", 0, ""},
      {"CodeValue", make_value<CodeValue>(), "old", "1234567", 0, "1234567"},
      {"CodeValue", make_value<CodeValue>(), "old", "12345678", kTooLong, "old"},
      {"FieldValue", make_value<FieldValue>(), "old", repeat('d', 5000), 0, repeat('d', 5000)},
      {"RequiredTextValue", make_value<RequiredTextValue>(), "old", "new", 0, "new"},
      {"RequiredTextValue", make_value<RequiredTextValue>(), "old", "", kRequiredEmpty, "old"},
      {"RequiredTextValue", make_value<RequiredTextValue>(), "old", "<null>", kRequiredEmpty, "old"},
      {"RequiredTextValue", make_value<RequiredTextValue>(), "old", repeat('e', 256), kTooLong, "old"},
      {"RequiredTextValue64", make_value<RequiredTextValue64>(), "old", repeat('f', 63), 0, repeat('f', 63)},
      {"RequiredTextValue64", make_value<RequiredTextValue64>(), "old", "", kRequiredEmpty, "old"},
      {"RequiredTextValue64", make_value<RequiredTextValue64>(), "old", repeat('f', 64), kTooLong, "old"},
      {"RequiredFreeTextValue", make_value<RequiredFreeTextValue>(), "old", repeat('g', 3000), 0, repeat('g', 3000)},
      {"RequiredFreeTextValue", make_value<RequiredFreeTextValue>(), "old", "", kRequiredEmpty, "old"},
  });
}

// Blanks and line ends are dropped behind the digits but not before them, so "123 " is stored as
// "123" and " 12" is no number. A capacity of 11 takes nine digits and a capacity of 14 takes
// twelve, with a minus or without.
TEST(FieldValueInteger, SetFollowsTheIntegerRule) {
  // Choice5to30Value refuses in two ways: "ab" fails the integer rule and keeps "5", while "20"
  // passes it, matches no choice and leaves "10". Starting from "5" keeps the two outcomes apart.
  run_set_cases({
      {"IntegerValue", make_value<IntegerValue>(), "7", "123 ", 0, "123"},
      {"IntegerValue", make_value<IntegerValue>(), "7", "123\r\n", 0, "123"},
      {"IntegerValue", make_value<IntegerValue>(), "7", "0042 \r\n \r", 0, "0042"},
      {"IntegerValue", make_value<IntegerValue>(), "7", "-123456789", 0, "-123456789"},
      {"IntegerValue", make_value<IntegerValue>(), "7", "123456789", 0, "123456789"},
      {"IntegerValue", make_value<IntegerValue>(), "7", "1234567890", kIntegerTooLong, "7"},
      {"IntegerValue", make_value<IntegerValue>(), "7", "-1234567890", kIntegerTooLong, "7"},
      {"IntegerValue", make_value<IntegerValue>(), "7", "12.5", kDecimalPoint, "7"},
      {"IntegerValue", make_value<IntegerValue>(), "7", ".5", kDecimalPoint, "7"},
      {"IntegerValue", make_value<IntegerValue>(), "7", "1a", kNotNumber, "7"},
      {"IntegerValue", make_value<IntegerValue>(), "7", "   ", kNotNumber, "7"},
      {"IntegerValue", make_value<IntegerValue>(), "7", " 12", kNotNumber, "7"},
      {"IntegerValue", make_value<IntegerValue>(), "7", "+12", kNotNumber, "7"},
      {"IntegerValue", make_value<IntegerValue>(), "7", "1.2.3", kNotNumber, "7"},
      {"IntegerValue", make_value<IntegerValue>(), "7", "-", kNotNumber, "7"},
      {"IntegerValue", make_value<IntegerValue>(), "7", "", 0, ""},
      {"IntegerValue", make_value<IntegerValue>(), "7", "<null>", 0, ""},
      {"IdValue", make_value<IdValue>(), "7", "42", 0, "42"},
      {"IdValue", make_value<IdValue>(), "7", "1234567890", kIntegerTooLong, "7"},
      {"LongIntegerValue", make_value<LongIntegerValue>(), "7", "123456789012", 0, "123456789012"},
      {"LongIntegerValue", make_value<LongIntegerValue>(), "7", "-123456789012", 0, "-123456789012"},
      {"LongIntegerValue", make_value<LongIntegerValue>(), "7", "1234567890123", kIntegerTooLong, "7"},
      {"LongIntegerValue", make_value<LongIntegerValue>(), "7", "1x", kNotNumber, "7"},
      {"RequiredIntegerValue", make_value<RequiredIntegerValue>(), "7", "8", 0, "8"},
      {"RequiredIntegerValue", make_value<RequiredIntegerValue>(), "7", "", kRequiredEmpty, "7"},
      {"RequiredIntegerValue", make_value<RequiredIntegerValue>(), "7", "<null>", kRequiredEmpty, "7"},
      {"RequiredIntegerValue", make_value<RequiredIntegerValue>(), "7", "1.0", kDecimalPoint, "7"},
      {"Choice5to30Value", make_value<Choice5to30Value>(), "5", "30", 0, "30"},
      {"Choice5to30Value", make_value<Choice5to30Value>(), "5", "15 ", 0, "15"},
      {"Choice5to30Value", make_value<Choice5to30Value>(), "5", "20", kNotAllowed, "10"},
      {"Choice5to30Value", make_value<Choice5to30Value>(), "5", "05", kNotAllowed, "10"},
      {"Choice5to30Value", make_value<Choice5to30Value>(), "5", "", kNotAllowed, "10"},
      {"Choice5to30Value", make_value<Choice5to30Value>(), "5", "ab", kNotNumber, "5"},
      {"Choice5to30Value", make_value<Choice5to30Value>(), "5", "1234567890", kIntegerTooLong, "5"},
  });
}

// A byte outside the set clears the value, but 64 bytes are already too long for the base store
// and keep "old". A backslash is refused by itself, and a two-byte character at its lead byte.
TEST(FieldValueIdentifier, SetKeepsTheIdentifierSetAndLowersLetters) {
  run_set_cases({
      {"IdentifierValue", make_value<IdentifierValue>(), "old", "John.Doe@Example9", 0, "john.doe@example9"},
      {"IdentifierValue", make_value<IdentifierValue>(), "old", "a-b=c[d]e^f_g`h", 0, "a-b=c[d]e^f_g`h"},
      {"IdentifierValue", make_value<IdentifierValue>(), "old", "", 0, ""},
      {"IdentifierValue", make_value<IdentifierValue>(), "old", "john doe", kNotAllowed, ""},
      {"IdentifierValue", make_value<IdentifierValue>(), "old", "a\\b", kNotAllowed, ""},
      {"IdentifierValue", make_value<IdentifierValue>(), "old", "a/b", kNotAllowed, ""},
      {"IdentifierValue", make_value<IdentifierValue>(), "old", "a\tb", kNotAllowed, ""},
      {"IdentifierValue", make_value<IdentifierValue>(), "old", "\x95\x5C", kNotAllowed, ""},  // 表
      {"IdentifierValue", make_value<IdentifierValue>(), "old", "\xB1", kNotAllowed, ""},      // ｱ
      {"IdentifierValue", make_value<IdentifierValue>(), "old", repeat('A', 64), kTooLong, "old"},
  });
}

// What a refusal leaves depends on the class: empty for ClearingFlagValue, "0" for UserFlagValue,
// the refused text for ZeroOneTwoValue and the default for the checkboxes. Eight bytes fail in the
// base store before these rules apply, so there the starting text stays.
TEST(FieldValueFlags, SetAcceptsItsFlagsAndHandlesRefusalPerClass) {
  // The first two classes go by the integer reading, so "abc" counts as 0 and is stored as it
  // stands. ZeroOneTwoValue and the checkboxes compare texts, which is why "01" and "Checked" are
  // refused.
  run_set_cases({
      {"ClearingFlagValue", make_value<ClearingFlagValue>(), "1", "0", 0, "0"},
      {"ClearingFlagValue", make_value<ClearingFlagValue>(), "0", "1x", 0, "1x"},
      {"ClearingFlagValue", make_value<ClearingFlagValue>(), "1", "abc", 0, "abc"},
      {"ClearingFlagValue", make_value<ClearingFlagValue>(), "1", "", 0, ""},
      {"ClearingFlagValue", make_value<ClearingFlagValue>(), "1", "2", kNotAllowed, ""},
      {"ClearingFlagValue", make_value<ClearingFlagValue>(), "1", "-1", kNotAllowed, ""},
      {"ClearingFlagValue", make_value<ClearingFlagValue>(), "1", "12345678", kTooLong, "1"},
      {"UserFlagValue", make_value<UserFlagValue>(), "0", "1", 0, "1"},
      {"UserFlagValue", make_value<UserFlagValue>(), "1", "", 0, ""},
      {"UserFlagValue", make_value<UserFlagValue>(), "1", "2", kNotAllowed, "0"},
      {"UserFlagValue", make_value<UserFlagValue>(), "1", "12345678", kTooLong, "1"},
      {"ZeroOneTwoValue", make_value<ZeroOneTwoValue>(), "0", "2", 0, "2"},
      {"ZeroOneTwoValue", make_value<ZeroOneTwoValue>(), "0", "3", kMissing, "3"},
      {"ZeroOneTwoValue", make_value<ZeroOneTwoValue>(), "0", "", kMissing, ""},
      {"ZeroOneTwoValue", make_value<ZeroOneTwoValue>(), "0", "01", kMissing, "01"},
      {"ZeroOneTwoValue", make_value<ZeroOneTwoValue>(), "1", "12345678", kTooLong, "1"},
      {"Checkbox default 1", make_value<CheckboxDefault1>(), "0", "checked", 0, "1"},
      {"Checkbox default 1", make_value<CheckboxDefault1>(), "1", "0", 0, "0"},
      {"Checkbox default 1", make_value<CheckboxDefault1>(), "1", "", 0, ""},
      {"Checkbox default 1", make_value<CheckboxDefault1>(), "0", "on", kNotAllowed, "1"},
      {"Checkbox default 1", make_value<CheckboxDefault1>(), "0", "Checked", kNotAllowed, "1"},
      {"Checkbox default 1", make_value<CheckboxDefault1>(), "0", "12345678", kTooLong, "0"},
      {"Checkbox default 0", make_value<CheckboxDefault0>(), "1", "checked", 0, "1"},
      {"Checkbox default 0", make_value<CheckboxDefault0>(), "1", "yes", kNotAllowed, "0"},
  });
}

// The Required classes go back to "" although their set refuses it: they inherit the base reset,
// which empties the storage without asking set. Classes with another default override reset and
// store it through set.
TEST(FieldValueReset, EveryClassReturnsToItsDefault) {
  run_reset_cases({
      {"FieldValue", make_value<FieldValue>(), ""},
      {"TextValue256", make_value<TextValue256>(), ""},
      {"TextValue127", make_value<TextValue127>(), ""},
      {"TextValue64", make_value<TextValue64>(), ""},
      {"CodeValue", make_value<CodeValue>(), ""},
      {"IntegerValue", make_value<IntegerValue>(), ""},
      {"IdValue", make_value<IdValue>(), ""},
      {"LongIntegerValue", make_value<LongIntegerValue>(), ""},
      {"RequiredIntegerValue", make_value<RequiredIntegerValue>(), ""},
      {"RequiredTextValue", make_value<RequiredTextValue>(), ""},
      {"RequiredTextValue64", make_value<RequiredTextValue64>(), ""},
      {"RequiredFreeTextValue", make_value<RequiredFreeTextValue>(), ""},
      {"IdentifierValue", make_value<IdentifierValue>(), ""},
      {"ClearingFlagValue", make_value<ClearingFlagValue>(), ""},
      {"UserFlagValue", make_value<UserFlagValue>(), "0"},
      {"ZeroOneTwoValue", make_value<ZeroOneTwoValue>(), "0"},
      {"Choice5to30Value", make_value<Choice5to30Value>(), "10"},
      {"CommaListValue", make_value<CommaListValue>(), ""},
      {"Checkbox default 1", make_value<CheckboxDefault1>(), "1"},
      {"Checkbox default 0", make_value<CheckboxDefault0>(), "0"},
  });
}

TEST(FieldValueAssign, FixedCapacityCutsOrRefusesByTheGivenLength) {
  struct Case {
    int capacity;
    const char* text;
    // Decides between cutting and refusing, and is not a count of bytes to copy: with 0, "12345"
    // at capacity 5 still stores "1234". It has no effect on a text that fits, such as "2004" with
    // 100, nor on an unbounded value.
    std::size_t length;
    int code;
    const char* after;
  } cases[] = {
      {5, "20040811", 4, 0, "2004"},
      {5, "20040811", 8, kTooLong, "old"},
      {5, "20040811", 5, kTooLong, "old"},
      {5, "2004", 100, 0, "2004"},
      {5, "12345", 0, 0, "1234"},
      {4, "a\x95\x5C" "bc", 1, 0, "a\x95\x5C"},  // a表bc
      {3, "a\x95\x5C" "bc", 1, 0, "a"},  // the cut never keeps half of 表
      {0, "20040811", 4, 0, "20040811"},
      {0, nullptr, 4, 0, ""},
      {5, nullptr, 4, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("capacity ") + std::to_string(c.capacity) + " text " + (c.text ? c.text : "<null>"));
    FieldValue v(c.capacity);
    // At capacity 3 this call is refused itself, since both lengths reach the capacity, and the
    // value stays empty. That row expects an accepted text, so its start makes no difference.
    v.assign("old", 3);
    EXPECT_EQ(v.assign(c.text, c.length), c.code);
    EXPECT_STREQ(v.c_str(), c.after);
  }
}

// Independent check that a byte string is whole CP932 text.
bool decodes_as_cp932(const std::string& s) {
  // iconv reports an incomplete sequence at the end of its input as an error, so half a character
  // left by a cut makes this false. A platform without the conversion gives false as well.
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in = s;
  // Four output bytes for each input byte, and four more, keep a full output buffer from being
  // mistaken for a bad text.
  std::vector<char> out(s.size() * 4 + 4);
  char* ip = in.data();
  char* op = out.data();
  std::size_t il = in.size(), ol = out.size();
  std::size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  return r != static_cast<std::size_t>(-1) && il == 0;
}

// a 表 ソ ｱ 能 b: three two-byte characters whose trail byte is "\\".
const std::string kMixed = "a\x95\x5C\x83\x5C\xB1\x94\x5C" "b";

// The text has nine bytes and the buffers run from 1 to 11, so the cut falls at each byte position
// and the last two buffers take the text whole. The first assertion makes sure that the uncut text
// decodes, without which the loop would prove nothing.
TEST(FieldValueCut, EveryCopyToCutDecodesCleanly) {
  ASSERT_TRUE(decodes_as_cp932(kMixed));
  FieldValue v;
  ASSERT_EQ(v.set(kMixed.c_str()), 0);
  for (std::size_t n = 1; n <= kMixed.size() + 2; ++n) {
    SCOPED_TRACE("buffer " + std::to_string(n));
    // Filled with a byte other than NUL, so that the terminator found below is one that copy_to
    // wrote.
    std::vector<char> buf(n, '\x7F');
    ASSERT_EQ(v.copy_to(buf.data(), n), 0);
    std::string got(buf.data());
    EXPECT_LE(got.size(), n - 1);
    // With a buffer of 3, two bytes would end inside the first two-byte character, so one byte is
    // kept, and 1 + 1 still reaches 2. A copy that dropped more than half a character would fail
    // here.
    EXPECT_GE(got.size() + 1, std::min(n - 1, kMixed.size()));  // at most one byte short
    EXPECT_EQ(kMixed.compare(0, got.size(), got), 0);
    EXPECT_TRUE(decodes_as_cp932(got)) << got;
  }
  // Without room for a terminator nothing can be written, so a size of 0 is refused just as a null
  // buffer is.
  char none[1];
  EXPECT_EQ(v.copy_to(none, 0), kMissingArgument);
  EXPECT_EQ(v.copy_to(nullptr, 4), kMissingArgument);
}

// A length of 0 is below each capacity tried, so assign cuts and does not refuse. Capacities start
// at 1, which leaves room for no text at all, because 0 would mean unbounded; 10 holds the nine
// bytes whole.
TEST(FieldValueCut, EveryAssignCutDecodesCleanly) {
  for (int capacity = 1; capacity <= static_cast<int>(kMixed.size()) + 1; ++capacity) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    FieldValue v(capacity);
    ASSERT_EQ(v.assign(kMixed.c_str(), 0), 0);
    std::string got = v.c_str();
    EXPECT_LE(got.size(), static_cast<std::size_t>(capacity - 1));
    EXPECT_EQ(kMixed.compare(0, got.size(), got), 0);
    EXPECT_TRUE(decodes_as_cp932(got)) << got;
  }
}

// In "- 5" the blank after the sign ends the reading before a digit, which gives 0. Readings
// beyond the int range stop at its ends, and a number behind a two-byte character is not reached.
TEST(FieldValueReading, IntegerReadingTakesSignAndLeadingDigits) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {
      {"12", 12},         {"12abc", 12},     {"abc", 0},         {"", 0},
      {nullptr, 0},       {"  -34x", -34},   {"+5", 5},          {"- 5", 0},
      {"1x", 1},          {"007", 7},        {"99999999999", 2147483647},
      {"-99999999999", -2147483647 - 1},     {"\x95\x5C" "1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "<null>");
    EXPECT_EQ(int_reading(c.text), c.value);
    if (c.text != nullptr) {  // a text in a longer one reads to its own end only
      // The 9 stands directly behind the end of the view, where a NUL would hide a mistake: a
      // reading that ran past the end would turn 12 into 129.
      const std::string longer = std::string(c.text) + "9";
      EXPECT_EQ(int_reading(std::string_view(longer).substr(0, longer.size() - 1)), c.value);
    }
    FieldValue v;
    // A null text is stored as "", so the value reads 0 just as the free function does for null.
    v.set(c.text);
    EXPECT_EQ(v.as_int(), c.value);
    EXPECT_EQ(v.as_bool(), c.value != 0);
  }
}

// Rounding happens on storing and not on reading: "2.75" is read back exactly, while 3.7 goes in
// as "4". An empty text reads as zero.
TEST(FieldValueReading, DoubleReadingAndRoundedStore) {
  FieldValue v;
  v.set("2.75");
  EXPECT_DOUBLE_EQ(v.as_double(), 2.75);
  EXPECT_EQ(v.set_double(3.7), 0);
  EXPECT_STREQ(v.c_str(), "4");
  v.set("");
  EXPECT_DOUBLE_EQ(v.as_double(), 0.0);
}

// Numbers are turned into text and passed to the class's own set, so they meet the same refusals:
// IntegerValue keeps its previous number on ten digits, and UserFlagValue falls back to "0".
TEST(FieldValueReading, SetIntAndSetDoubleGoThroughTheClassRule) {
  IntegerValue i;
  EXPECT_EQ(i.set_int(-123456789), 0);
  EXPECT_STREQ(i.c_str(), "-123456789");
  EXPECT_EQ(i.set_int(1234567890), kIntegerTooLong);
  EXPECT_STREQ(i.c_str(), "-123456789");
  UserFlagValue f;
  EXPECT_EQ(f.set_int(2), kNotAllowed);
  EXPECT_STREQ(f.c_str(), "0");
  CodeValue c;
  // Written out in full, 1e20 has 21 digits, and a CodeValue holds seven bytes. Nothing was stored
  // before, so the value is still empty.
  EXPECT_EQ(c.set_double(1e20), kTooLong);
  EXPECT_STREQ(c.c_str(), "");
}

// The lead byte 0x95 is 149 unsigned and sorts above the 97 of "a"; as a signed char it would be
// negative and sort below. The prefix columns show that a difference behind the first n bytes does
// not count, and that 0 bytes compare equal.
TEST(FieldValueCompare, ComparesBytesUnsigned) {
  struct Case {
    const char* value;
    const char* text;
    int full;
    std::size_t n;
    int prefix;
  } cases[] = {
      {"abc", "abc", 0, 3, 0},
      {"abc", "abd", -1, 2, 0},
      {"abd", "abc", 1, 3, 1},
      {"", nullptr, 0, 5, 0},
      {"", "a", -1, 1, -1},
      {"a", "", 1, 0, 0},
      {"\x95\x5C", "a", 1, 1, 1},  // a lead byte sorts above ASCII
      {"ab", "abc", -1, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " vs " + (c.text ? c.text : "<null>"));
    FieldValue v;
    v.set(c.value);
    EXPECT_EQ(v.compare(c.text), c.full);
    EXPECT_EQ(v.compare_prefix(c.text, c.n), c.prefix);
  }
}

// "01" and "1 " both have the integer reading 1 but are not the text "1", so code that needs the
// number must use as_int. An empty text is neither "0" nor "1", which makes both negated tests
// true.
TEST(FieldValueTests, TextTestsCompareTheWholeText) {
  struct Case {
    const char* text;
    bool is0, is1, is2, is3, not0, not1;
  } cases[] = {
      {"0", true, false, false, false, false, true},
      {"1", false, true, false, false, true, false},
      {"2", false, false, true, false, true, true},
      {"3", false, false, false, true, true, true},
      {"", false, false, false, false, true, true},
      {"01", false, false, false, false, true, true},
      {"1 ", false, false, false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    FieldValue v;
    v.set(c.text);
    EXPECT_EQ(field_text_is_0(v), c.is0);
    EXPECT_EQ(field_text_is_1(v), c.is1);
    EXPECT_EQ(field_text_is_2(v), c.is2);
    EXPECT_EQ(field_text_is_3(v), c.is3);
    EXPECT_EQ(field_text_is_not_0(v), c.not0);
    EXPECT_EQ(field_text_is_not_1(v), c.not1);
  }
}

TEST(FieldValueTests, ResetHelpersStoreThroughTheClassSetter) {
  CodeValue c;
  EXPECT_EQ(field_reset_to_0(c), 0);
  EXPECT_STREQ(c.c_str(), "0");
  EXPECT_EQ(field_reset_to_2(c), 0);
  EXPECT_STREQ(c.c_str(), "2");
  EXPECT_EQ(field_reset_to_three(c), 0);
  EXPECT_STREQ(c.c_str(), "3");
  // The class's own rule applies: "2" and "3" are not user flags.
  UserFlagValue f;
  f.set("1");
  // The setter refuses "3" and its reset stores "0", so the "1" is lost although the helper passes
  // the refusal's code on.
  EXPECT_EQ(field_reset_to_three(f), kNotAllowed);
  EXPECT_STREQ(f.c_str(), "0");
}

TEST(FieldValueAppend, AppendsWithinTheCapacity) {
  FieldValue unbounded;
  unbounded.set("ab");
  EXPECT_EQ(unbounded.append("cd"), 0);
  EXPECT_EQ(unbounded.append(nullptr), 0);
  EXPECT_EQ(unbounded.append(""), 0);
  EXPECT_STREQ(unbounded.c_str(), "abcd");

  // Three bytes and four fill the seven a CodeValue holds; the eighth is refused and the text
  // stays as it was.
  CodeValue code;
  code.set("abc");
  EXPECT_EQ(code.append("defg"), 0);
  EXPECT_STREQ(code.c_str(), "abcdefg");
  EXPECT_EQ(code.append("h"), kTooLong);
  EXPECT_STREQ(code.c_str(), "abcdefg");
}

// Texts are kept in place up to fifteen bytes and on the heap beyond: every
// step across that line, and a text stored from the value's own bytes.
TEST(FieldValueStorage, TextsCrossTheInPlaceLimitWhole) {
  const std::string long_text(40, 'x');
  const std::string limit(15, 'a');
  const std::string over(16, 'b');
  FieldValue v;
  // One value takes all these texts in turn, so each store meets what the last one left. The step
  // to 16 bytes gets a heap block, 40 bytes outgrow it, and the shorter texts that follow are
  // written into the larger block.
  for (const std::string& t : {limit, over, std::string(), long_text, std::string("s"), over, limit}) {
    ASSERT_EQ(v.set(t.c_str()), 0);
    EXPECT_EQ(std::string(v.c_str()), t);
    EXPECT_EQ(v.length(), t.size());
    EXPECT_EQ(v.is_empty(), t.empty());
  }
  // Storing from offset 30 leaves ten bytes and from offset 2 eight. In the second store source
  // and target overlap, so the bytes have to be moved in a way that allows it.
  ASSERT_EQ(v.set(long_text.c_str()), 0);
  ASSERT_EQ(v.set(v.c_str() + 30), 0);  // from its own heap bytes
  EXPECT_STREQ(v.c_str(), "xxxxxxxxxx");
  ASSERT_EQ(v.set(v.c_str() + 2), 0);  // from its own bytes in place
  EXPECT_STREQ(v.c_str(), "xxxxxxxx");

  FieldValue grown;
  std::string expected;
  // Three bytes at a time up to 150, which crosses the 15-byte limit and then outgrows block after
  // block; comparing after each step shows at once which move lost bytes.
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(grown.append("abc"), 0);
    expected += "abc";
    ASSERT_EQ(std::string(grown.c_str()), expected);
  }
  // The block has room for 220 bytes by now and the doubled text needs 300, so the source lies in
  // the very block that is being replaced. It may be freed only after the copy.
  ASSERT_EQ(grown.append(grown.c_str()), 0);  // its own text once more
  EXPECT_EQ(std::string(grown.c_str()), expected + expected);

  TextValue64 bounded;
  ASSERT_EQ(bounded.set(long_text.c_str()), 0);
  // Copying into the base class takes the text and the capacity, but not the class: the copy is
  // still limited to 63 bytes, and its set is the base one.
  FieldValue copy = bounded;
  EXPECT_EQ(std::string(copy.c_str()), long_text);
  EXPECT_EQ(copy.capacity(), 64);
  FieldValue moved = std::move(copy);
  EXPECT_EQ(std::string(moved.c_str()), long_text);
  EXPECT_TRUE(copy.is_empty());  // a moved-from value is empty
  // A moved-from value can be assigned to again and takes the text as a new one would.
  copy = moved;
  // Move assignment brings the other value's capacity along, so the limit of 64 gives way to 0,
  // which is unbounded.
  moved = FieldValue();
  EXPECT_TRUE(moved.is_empty());
  EXPECT_EQ(moved.capacity(), 0);
  EXPECT_EQ(std::string(copy.c_str()), long_text);
  const FieldValue& same = copy;
  copy = same;
  EXPECT_EQ(std::string(copy.c_str()), long_text);
  // This value has a capacity of 64, so reset keeps its heap block, and the 16 bytes set next go
  // into that block.
  EXPECT_EQ(copy.reset(), 0);
  EXPECT_STREQ(copy.c_str(), "");
  ASSERT_EQ(copy.set(over.c_str()), 0);
  EXPECT_EQ(std::string(copy.c_str()), over);
}

TEST(FieldValueFixedDigits, ChecksExactDigitsOnSetAndOnAssign) {
  // Five digits are too long for the base store and keep "1999". A wrong length or byte is found
  // only after the text was stored, so those rows end empty.
  run_set_cases({
      {"FourDigits", make_value<FourDigits>(), "1999", "2004", 0, "2004"},
      {"FourDigits", make_value<FourDigits>(), "1999", "", 0, ""},
      {"FourDigits", make_value<FourDigits>(), "1999", "-004", 0, "-004"},
      {"FourDigits", make_value<FourDigits>(), "1999", "200", kNotAllowed, ""},
      {"FourDigits", make_value<FourDigits>(), "1999", "20a4", kNotAllowed, ""},
      {"FourDigits", make_value<FourDigits>(), "1999", "200 ", kNotAllowed, ""},
      {"FourDigits", make_value<FourDigits>(), "1999", "20045", kTooLong, "1999"},
  });
  FourDigits year;
  // Length 4 asks for the first four bytes, which then pass as digits, while length 8 is refused
  // before anything is stored. "2x" fits and is stored, fails the digit test and takes the earlier
  // year with it.
  EXPECT_EQ(year.assign("20040811", 4), 0);
  EXPECT_STREQ(year.c_str(), "2004");
  EXPECT_EQ(year.assign("20040811", 8), kTooLong);
  EXPECT_STREQ(year.c_str(), "2004");
  EXPECT_EQ(year.assign("2x", 2), kNotAllowed);
  EXPECT_STREQ(year.c_str(), "");
}

TEST(CommaListValue, YieldsNonEmptyTokensThenNullThenStartsAgain) {
  CommaListValue list;
  ASSERT_EQ(list.set(",a,,b,"), 0);
  std::vector<std::string> seen;
  // Four calls on two tokens: the third answers null and the fourth is back at "a" without a
  // rewind by the caller.
  for (int i = 0; i < 4; ++i) {
    const char* t = list.next();
    seen.push_back(t ? t : "<null>");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "<null>", "a"}));
  // set rewinds a cursor left mid-list
  list.set("x,y");
  EXPECT_STREQ(list.next(), "x");
  list.reset();
  EXPECT_EQ(list.next(), nullptr);
}

// Membership is decided by whole tokens, so "ab,c" does not contain "a". Since empty tokens are
// skipped, ",,," counts as an empty list and does not even contain "".
TEST(CommaListValue, EmptyListAndMembership) {
  struct Case {
    const char* text;
    bool empty;
    const char* item;
    bool has;
  } cases[] = {
      {"", true, "a", false},
      {",,,", true, "", false},
      {"a", false, "a", true},
      {"ab,c", false, "a", false},
      {"x,\x95\x5C,y", false, "\x95\x5C", true},  // 表
      {"x,y", false, "y", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CommaListValue list;
    list.set(c.text);
    list.next();  // is_empty_list and contains both leave the cursor at the start
    EXPECT_EQ(list.is_empty_list(), c.empty);
    const char* t = list.next();
    EXPECT_EQ(t == nullptr, c.empty);
    // Copied now, because contains walks with next and overwrites the buffer that t points into.
    const std::string first = t ? t : "";
    EXPECT_EQ(list.contains(c.item), c.has);
    // The first token must come again after contains, whether or not the item was found; for an
    // empty list both sides are "".
    t = list.next();
    EXPECT_EQ(first, t ? t : "");
  }
}

// A comma is a separator unless it is the second byte of a character, and
// no byte that can trail a lead byte is a comma: after a stray lead byte
// the comma stays a comma.
TEST(CommaListValue, SplitsAtEveryCommaThatNoCharacterHolds) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
  } const cases[] = {
      {"x\x82,b", {"x\x82", "b"}},
      {"\x82,\x82,", {"\x82", "\x82"}},
      {"\x82\x82,b", {"\x82\x82", "b"}},  // a whole character, then the comma
      {"\x95\x5C,\x83\x5C", {"\x95\x5C", "\x83\x5C"}},
      {"a,\x82", {"a", "\x82"}},
      {"\xB1,\xB2", {"\xB1", "\xB2"}},  // single-byte katakana
  };
  for (const Case& c : cases) {
    CommaListValue list;
    ASSERT_EQ(list.set(c.text.c_str()), 0);
    std::vector<std::string> seen;
    // Each token is copied into the vector before the following call reuses the list's token
    // buffer.
    for (const char* t = list.next(); t != nullptr; t = list.next()) seen.emplace_back(t);
    EXPECT_EQ(seen, c.tokens) << testsupport::to_hex(c.text);
  }
}

// A token is held in a string that grows with it, so 3000 bytes come back without a limit cutting
// them.
TEST(CommaListValue, LongTokenComesWhole) {
  CommaListValue list;
  std::string big = repeat('t', 3000);
  list.set(("a," + big).c_str());
  EXPECT_STREQ(list.next(), "a");
  EXPECT_EQ(std::string(list.next()), big);
}

}  // namespace
}  // namespace tlv
