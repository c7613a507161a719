/*
 * Checks the value classes mostly through tables: a value starts with a known text, receives a new
 * one, and both the returned code and the text left behind are compared. The two together tell
 * apart the possible outcomes of a refusal: old text kept, default restored, or refused text left
 * stored. Further tests read results that a stored text alone does not show, such as theme
 * colours, day flags and integer comparisons. The catalog cases need an installation object that
 * stays alive while they run, because word lookup depends on the loaded catalog.
 */
#include "records/setting_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/catalog.h"
#include "records/catalog_test_support.h"
#include "records/codes.h"
#include "store/field_value_test_support.h"

namespace tlv {
namespace {

using testsupport::make_value;
using testsupport::run_reset_cases;
using testsupport::run_set_cases;
using testsupport::SetCase;

// Covers the two-way flags, where similar classes differ in whether they compare bytes or an
// integer reading, and in what an empty text becomes.
TEST(SettingValues, FlagsAcceptTheirTextsAndResetOnRefusal) {
  // A row holds a label, the value, its text beforehand, the text to set, the expected code and
  // the expected text afterwards. The starting text usually differs from the default, so a reset
  // can be told from an unchanged value. "checked1" shows this: at 8 bytes it is too long and
  // leaves "0", while "on" fits, is refused and gives "1". "01" fails for FlagValue, which
  // compares bytes, but "1x" passes for ZeroOneValue, which reads 1 and keeps the text as written.
  run_set_cases({
      {"CheckboxValue", make_value<CheckboxValue>(), "0", "checked", 0, "1"},
      {"CheckboxValue", make_value<CheckboxValue>(), "1", "0", 0, "0"},
      {"CheckboxValue", make_value<CheckboxValue>(), "0", "", 0, ""},
      {"CheckboxValue", make_value<CheckboxValue>(), "0", "on", kNotAllowed, "1"},
      {"CheckboxValue", make_value<CheckboxValue>(), "0", "checked1", kTooLong, "0"},
      {"FlagValue", make_value<FlagValue>(), "0", "1", 0, "1"},
      {"FlagValue", make_value<FlagValue>(), "1", "", 0, ""},
      {"FlagValue", make_value<FlagValue>(), "1", "01", kNotAllowed, "0"},
      {"FlagValue", make_value<FlagValue>(), "1", "2", kNotAllowed, "0"},
      {"FlagValue", make_value<FlagValue>(), "1", "12345678", kTooLong, "1"},
      {"FlagSettingValue", make_value<FlagSettingValue>(), "0", "1", 0, "1"},
      {"FlagSettingValue", make_value<FlagSettingValue>(), "1", "yes", kNotAllowed, "0"},
      {"OneTwoValue", make_value<OneTwoValue>(), "1", "2", 0, "2"},
      {"OneTwoValue", make_value<OneTwoValue>(), "1", "", 0, ""},
      {"OneTwoValue", make_value<OneTwoValue>(), "1", "0", kNotAllowed, ""},
      {"OneTwoValue", make_value<OneTwoValue>(), "1", "2x", kNotAllowed, ""},
      {"ZeroOneValue", make_value<ZeroOneValue>(), "1", "", 0, "0"},
      {"ZeroOneValue", make_value<ZeroOneValue>(), "0", "1x", 0, "1x"},
      {"ZeroOneValue", make_value<ZeroOneValue>(), "1", "2", kNotAllowed, "0"},
      {"FormZeroOneValue", make_value<FormZeroOneValue>(), "1", "", 0, "0"},
      {"FormZeroOneValue", make_value<FormZeroOneValue>(), "1", "-1", kNotAllowed, "0"},
      {"NumericFlagValue", make_value<NumericFlagValue>(), "1", "", 0, ""},
      {"NumericFlagValue", make_value<NumericFlagValue>(), "0", "1", 0, "1"},
      {"NumericFlagValue", make_value<NumericFlagValue>(), "1", "3", kNotAllowed, ""},
      {"OneDefaultFlagValue", make_value<OneDefaultFlagValue>(), "1", "0", 0, "0"},
      {"OneDefaultFlagValue", make_value<OneDefaultFlagValue>(), "0", "", 0, ""},
      {"OneDefaultFlagValue", make_value<OneDefaultFlagValue>(), "0", "5", kNotAllowed, "1"},
  });
}

// Covers the numbered choices, whose ranges look alike but whose handling of refused and empty
// texts differs from class to class.
TEST(SettingValues, ChoicesFollowTheirRangeAndRefusalRule) {
  // The refusal rows separate three policies. "5" makes Choice0to4Value return kNotAllowed and
  // hold "1"; Choice1to3Value also ends at "1" but returns 0; Choice0to2Default2Value returns
  // kNotAllowed and still holds the refused "3". "12" is too long for DigitFlagValue alone, since
  // its constructor lowers the capacity. An empty text reads as 0, so it is within 0 to 6 for a
  // theme but is refused by TimecardFormValue, which takes 4 or 8.
  run_set_cases({
      {"ColourThemeValue", make_value<ColourThemeValue>(), "2", "6", 0, "6"},
      {"ColourThemeValue", make_value<ColourThemeValue>(), "2", "", 0, ""},
      {"ColourThemeValue", make_value<ColourThemeValue>(), "2", "3x", 0, "3x"},
      {"ColourThemeValue", make_value<ColourThemeValue>(), "2", "7", kNotAllowed, "1"},
      {"ColourThemeValue", make_value<ColourThemeValue>(), "2", "-1", kNotAllowed, "1"},
      {"OptionalColourThemeValue", make_value<OptionalColourThemeValue>(), "2", "0", 0, "0"},
      {"OptionalColourThemeValue", make_value<OptionalColourThemeValue>(), "2", "9", kNotAllowed, ""},
      {"Choice0to4Value", make_value<Choice0to4Value>(), "2", "4", 0, "4"},
      {"Choice0to4Value", make_value<Choice0to4Value>(), "2", "", 0, ""},
      {"Choice0to4Value", make_value<Choice0to4Value>(), "2", "5", kNotAllowed, "1"},
      {"Choice0to4Default3Value", make_value<Choice0to4Default3Value>(), "2", "0", 0, "0"},
      {"Choice0to4Default3Value", make_value<Choice0to4Default3Value>(), "2", "", 0, "3"},
      {"Choice0to4Default3Value", make_value<Choice0to4Default3Value>(), "2", "5", kNotAllowed, "3"},
      {"Choice1to3Value", make_value<Choice1to3Value>(), "2", "3", 0, "3"},
      {"Choice1to3Value", make_value<Choice1to3Value>(), "2", "5", 0, "1"},
      {"Choice1to3Value", make_value<Choice1to3Value>(), "2", "", 0, "1"},
      {"Choice1to3Value", make_value<Choice1to3Value>(), "2", "12345678", kTooLong, "2"},
      {"Choice0to2Value", make_value<Choice0to2Value>(), "1", "2", 0, "2"},
      {"Choice0to2Value", make_value<Choice0to2Value>(), "0", "3", kNotAllowed, "1"},
      {"Choice0to2Default2Value", make_value<Choice0to2Default2Value>(), "1", "0", 0, "0"},
      {"Choice0to2Default2Value", make_value<Choice0to2Default2Value>(), "1", "3", kNotAllowed, "3"},
      {"Choice0to3Value", make_value<Choice0to3Value>(), "1", "3", 0, "3"},
      {"Choice0to3Value", make_value<Choice0to3Value>(), "1", "-1", kNotAllowed, "-1"},
      {"DigitFlagValue", make_value<DigitFlagValue>(), "1", "2", 0, "2"},
      {"DigitFlagValue", make_value<DigitFlagValue>(), "1", "", 0, ""},
      {"DigitFlagValue", make_value<DigitFlagValue>(), "1", "5", kNotAllowed, "5"},
      {"DigitFlagValue", make_value<DigitFlagValue>(), "1", "12", kTooLong, "1"},
      {"TimecardFormValue", make_value<TimecardFormValue>(), "4", "8", 0, "8"},
      {"TimecardFormValue", make_value<TimecardFormValue>(), "8", "", kNotAllowed, "4"},
      {"TimecardFormValue", make_value<TimecardFormValue>(), "8", "6", kNotAllowed, "4"},
  });
}

TEST(SettingValues, TextsPatternsAndAddresses) {
  // Length decides most of these rows. "anything" has 8 bytes, one more than a short code holds.
  // For the address, 16 bytes fit the storage but break the 15-byte rule, so the value is emptied;
  // 64 bytes do not fit at all, so the old address stays. "abcdefg" passes as a week pattern
  // because only its 7 bytes are counted.
  run_set_cases({
      {"TrueDefaultValue", make_value<TrueDefaultValue>(), "true", "false", 0, "false"},
      {"TrueDefaultValue", make_value<TrueDefaultValue>(), "true", "12345678", kTooLong, "true"},
      {"Default2TextValue", make_value<Default2TextValue>(), "2", "anything", kTooLong, "2"},
      {"Default2TextValue", make_value<Default2TextValue>(), "2", "x", 0, "x"},
      {"WeekPatternValue", make_value<WeekPatternValue>(), "1111111", "0100010", 0, "0100010"},
      {"WeekPatternValue", make_value<WeekPatternValue>(), "1111111", "abcdefg", 0, "abcdefg"},
      {"WeekPatternValue", make_value<WeekPatternValue>(), "1111111", "000001", kNotAllowed, "0000011"},
      {"WeekPatternValue", make_value<WeekPatternValue>(), "1111111", "", kNotAllowed, "0000011"},
      {"HolidayWeekPatternValue", make_value<HolidayWeekPatternValue>(), "0000011", "000001", kNotAllowed, "1111100"},
      {"HolidayWeekPatternValue", make_value<HolidayWeekPatternValue>(), "0000011", "1000001", 0, "1000001"},
      {"IPv4Value", make_value<IPv4Value>(), "1.1.1.1", "192.168.100.200", 0, "192.168.100.200"},
      {"IPv4Value", make_value<IPv4Value>(), "1.1.1.1", "192.168.100.2000", kNotAllowed, ""},
      {"IPv4Value", make_value<IPv4Value>(), "1.1.1.1", "", 0, ""},
      {"IPv4Value", make_value<IPv4Value>(), "1.1.1.1", std::string(64, '9'), kTooLong, "1.1.1.1"},
  });
}

// Pins the default of each class, which refusals also rely on when they reset. A changed default
// must be updated here and in the refusal rows above.
TEST(SettingValues, EveryClassResetsToItsDefault) {
  // A row holds a label, the value and the text expected after `reset`. ColourThemeValue and
  // OptionalColourThemeValue share one `set` rule and differ just in this result.
  run_reset_cases({
      {"CheckboxValue", make_value<CheckboxValue>(), "1"},
      {"FlagValue", make_value<FlagValue>(), "0"},
      {"FlagSettingValue", make_value<FlagSettingValue>(), "0"},
      {"ColourThemeValue", make_value<ColourThemeValue>(), "1"},
      {"OptionalColourThemeValue", make_value<OptionalColourThemeValue>(), ""},
      {"Choice0to4Value", make_value<Choice0to4Value>(), "1"},
      {"Choice0to4Default3Value", make_value<Choice0to4Default3Value>(), "3"},
      {"CatalogFlagValue", make_value<CatalogFlagValue>(), "0"},
      {"TrueDefaultValue", make_value<TrueDefaultValue>(), "true"},
      {"ZeroOneValue", make_value<ZeroOneValue>(), "0"},
      {"FormZeroOneValue", make_value<FormZeroOneValue>(), "0"},
      {"NumericFlagValue", make_value<NumericFlagValue>(), ""},
      {"Choice1to3Value", make_value<Choice1to3Value>(), "1"},
      {"OneTwoValue", make_value<OneTwoValue>(), ""},
      {"Choice0to2Value", make_value<Choice0to2Value>(), "1"},
      {"Default2TextValue", make_value<Default2TextValue>(), "2"},
      {"Choice0to2Default2Value", make_value<Choice0to2Default2Value>(), "2"},
      {"Choice0to3Value", make_value<Choice0to3Value>(), "0"},
      {"DigitFlagValue", make_value<DigitFlagValue>(), ""},
      {"TimecardFormValue", make_value<TimecardFormValue>(), "4"},
      {"OneDefaultFlagValue", make_value<OneDefaultFlagValue>(), "1"},
      {"WeekPatternValue", make_value<WeekPatternValue>(), "0000011"},
      {"HolidayWeekPatternValue", make_value<HolidayWeekPatternValue>(), "1111100"},
      {"IPv4Value", make_value<IPv4Value>(), ""},
  });
}

// Gives each test its own installation with a one-word catalog, so the accepted word is known.
class CatalogFlagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes the framework skip the test body, so the cases do not run
    // against a missing catalog.
    ASSERT_TRUE(inst_.ok());
    inst_.write_catalog("com", "# flags\r\ncomxvalflag\tする\r\n");
    // Loading has to come after the write, or the lookup would not find the key.
    ASSERT_EQ(msg_load_catalog("com"), 0);
  }
  // Built before SetUp and destroyed after the test body, so it outlasts every lookup made by the
  // cases.
  testsupport::TestInstallation inst_;
};

TEST_F(CatalogFlagTest, AcceptsNumbersAndTheCatalogWord) {
  // The two kinds of refusal leave different texts. "2" is a number, so it is stored, fails the
  // range and resets to "0"; "しない" is a word, so it is turned down before any store and "1" stays.
  // "12345678" counts as a number too, but the store itself refuses it for length, which also
  // keeps "1".
  run_set_cases({
      {"CatalogFlagValue", make_value<CatalogFlagValue>(), "0", "する", 0, "1"},
      {"CatalogFlagValue", make_value<CatalogFlagValue>(), "0", "する ", 0, "1"},
      {"CatalogFlagValue", make_value<CatalogFlagValue>(), "0", "1", 0, "1"},
      {"CatalogFlagValue", make_value<CatalogFlagValue>(), "1", "0 ", 0, "0"},
      {"CatalogFlagValue", make_value<CatalogFlagValue>(), "1", "", 0, "0"},
      {"CatalogFlagValue", make_value<CatalogFlagValue>(), "1", "2", kNotAllowed, "0"},
      {"CatalogFlagValue", make_value<CatalogFlagValue>(), "1", "しない", kNotAllowed, "1"},
      {"CatalogFlagValue", make_value<CatalogFlagValue>(), "1", "1x", kNotAllowed, "1"},
      {"CatalogFlagValue", make_value<CatalogFlagValue>(), "1", "12345678", kTooLong, "1"},
  });
}

TEST(CatalogFlagWithoutCatalog, RefusesWordsWithTheMissingKeyCode) {
  testsupport::TestInstallation inst;  // an empty catalog
  // Single digits never reach the catalog, so "1" is accepted and "3" is refused by range even
  // with no word available. Only the word gets kNoCatalogWord, and it leaves the old "1" in place.
  run_set_cases({
      {"CatalogFlagValue", make_value<CatalogFlagValue>(), "1", "する", kNoCatalogWord, "1"},
      {"CatalogFlagValue", make_value<CatalogFlagValue>(), "0", "1", 0, "1"},
      {"CatalogFlagValue", make_value<CatalogFlagValue>(), "1", "3", kNotAllowed, "0"},
  });
}

// Walks both edges of the theme rows, 2 and 6, and the readings 0 and 1 that fall back to blue.
// "3x" shows that the lookup uses the integer reading, and the empty text reads as 0.
TEST(SettingValues, ThemeColoursFollowTheIntegerReading) {
  struct Case {
    const char* value;
    const char* main;
    const char* light;
    const char* word;
  } cases[] = {
      {"2", "#4B8319", "#a2c687", "green"}, {"3x", "#E58102", "#e5b064", "orange"},
      {"4", "#e2588c", "#e29ea9", "pink"},  {"5", "#aa2b00", "#d76868", "red"},
      {"6", "#787878", "#A6A6A6", "black"}, {"1", "#2c2cbe", "#7ea7e9", "blue"},
      {"0", "#2c2cbe", "#7ea7e9", "blue"},  {"", "#2c2cbe", "#7ea7e9", "blue"},
  };
  for (const Case& c : cases) {
    // Names the failing value in the output, since the expectations below are shared by all the
    // cases.
    SCOPED_TRACE(c.value);
    ColourThemeValue v;
    // Stops the test if the text is refused; a reset would leave "1" and the colours would then be
    // those of another theme.
    ASSERT_EQ(v.set(c.value), 0);
    std::string main, light, text, word, e1, e2, e3, e4;
    v.theme_colours(&main, &light, &text, &word, &e1, &e2, &e3, &e4);
    EXPECT_EQ(main, c.main);
    EXPECT_EQ(light, c.light);
    EXPECT_EQ(text, "#FFFFFF");
    EXPECT_EQ(word, c.word);
    // The first extra output repeats the theme's main colour; the other three are the same for
    // every theme.
    EXPECT_EQ(e1, c.main);
    EXPECT_EQ((std::vector<std::string>{e2, e3, e4}), (std::vector<std::string>{"#E6FF8E", "#0066cc", "#e40505"}));
  }
  // This value is never set, so it has no theme from 2 to 6 and must come out blue.
  OptionalColourThemeValue tag;
  std::string word;
  // Null outputs are skipped, and the four extra ones default to null, so a caller can ask for the
  // word alone.
  tag.theme_colours(nullptr, nullptr, nullptr, &word);
  EXPECT_EQ(word, "blue");
}

TEST(SettingValues, WeekPatternDaysReadEachPosition) {
  WeekPatternValue v;
  ASSERT_EQ(v.set("0000011"), 0);
  EXPECT_EQ(std::vector<int>({v.day0(), v.day1(), v.day2(), v.day3(), v.day4(), v.day5(), v.day6()}),
            std::vector<int>({0, 0, 0, 0, 0, 1, 1}));
  // Seven bytes of any kind pass `set`, so `day` has to cope with non-digits: "x", the space and
  // "-" read as 0, while "9" reads as 9 and is not limited to 0 or 1.
  ASSERT_EQ(v.set("9x 2-00"), 0);
  EXPECT_EQ(std::vector<int>({v.day0(), v.day1(), v.day2(), v.day3(), v.day4()}), std::vector<int>({9, 0, 0, 2, 0}));
  v.FieldValue::assign("000001", 6);  // a pattern of another length read as is
  // Position 5 does hold a "1", but the text has 6 bytes, so `day` returns 0 without looking at
  // it.
  EXPECT_EQ(v.day5(), 0);
}

TEST(SettingValues, IPv4SetPartsJoinsCheckedParts) {
  struct Case {
    const char* a;
    const char* b;
    const char* c;
    const char* d;
    int code;
    const char* after;
  } cases[] = {
      {"192", "168", "0", "1", 0, "192.168.0.1"},
      {"300", "400", "500", "600", 0, "300.400.500.600"},
      {"10 ", "0", "0", "1", 0, "10.0.0.1"},
      {"192", "", "0", "1", kNotAllowed, "1.2.3.4"},
      {"192", nullptr, "0", "1", kNotAllowed, "1.2.3.4"},
      {"192", "x", "0", "1", kNotAllowed, "1.2.3.4"},
      {"", "", "", "", 0, ""},
      {nullptr, nullptr, nullptr, nullptr, 0, ""},
      {"1000", "1000", "1000", "1000", kNotAllowed, ""},
  };
  for (const Case& c : cases) {
    // Null parts are replaced before the label is built, because a std::string must not be
    // constructed from a null pointer.
    SCOPED_TRACE(std::string(c.a ? c.a : "<null>") + "." + (c.b ? c.b : "<null>"));
    IPv4Value v;
    ASSERT_EQ(v.set("1.2.3.4"), 0);
    EXPECT_EQ(v.set_parts(c.a, c.b, c.c, c.d), c.code);
    EXPECT_STREQ(v.c_str(), c.after);
  }
}

// Contrasts tests on the integer reading with the `is_` methods of a class, which look at the
// text. "02" and "3x" therefore match by number despite the extra characters.
TEST(SettingValues, IntegerReadingTests) {
  struct Case {
    const char* text;
    bool is2, is3, is4, not2, eq1;
  } cases[] = {
      {"2", true, false, false, false, false},
      {"02", true, false, false, false, false},
      {"3x", false, true, false, true, false},
      {"4", false, false, true, true, false},
      {"1", false, false, false, true, true},
      {"", false, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A plain FieldValue has no range rule of its own, so texts such as "3x" and "" stay as given
    // for the reading tests.
    FieldValue v;
    v.set(c.text);
    EXPECT_EQ(field_is_2(v), c.is2);
    EXPECT_EQ(field_is_3(v), c.is3);
    EXPECT_EQ(field_is_4(v), c.is4);
    EXPECT_EQ(field_is_not_2(v), c.not2);
    EXPECT_EQ(field_equals_1(v), c.eq1);
  }
  Choice0to2Default2Value portal;
  // "02" reads as 2, so the range accepts it and it is stored as written; `is_2` is still false
  // because the text is not "2". Swapping `is_2` for `field_is_2` would change this result.
  portal.set("02");
  EXPECT_FALSE(portal.is_2());
  portal.set("2");
  EXPECT_TRUE(portal.is_2());
  portal.set("0");
  EXPECT_TRUE(portal.is_0());
  portal.set("1");
  EXPECT_TRUE(portal.is_1());
}

}  // namespace
}  // namespace tlv
