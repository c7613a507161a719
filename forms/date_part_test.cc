/*
 * Exercises the date part from outside: packing components into preval, splitting preval again,
 * taking posted inputs, rendering, and a round trip through the parts file. The first two tests
 * run tables of cases, each on a new part, so no component or cached text passes from one case to
 * the next. The last two store parts and load them back, which also runs the base part's reading
 * and writing.
 */
#include "forms/date_part.h"

#include <string>

#include <gtest/gtest.h>

#include "forms/codes.h"
#include "forms/forms_test_support.h"

namespace tlv {
namespace {

using forms_test::crlf;

class DatePartTest : public forms_test::FormsTest {};

// Sets the components, packs them; the code and what preval holds afterwards.
TEST_F(DatePartTest, ComponentsAreCheckedBeforeTheyArePacked) {
  // The codes show the order of the checks: the integer parse first, then the sign, then the count
  // of digits, then month and day. So "20x4" answers kNotNumber and "-202" kNegativeYear, not
  // kNotFourDigits. A month of "0" counts as not given, which leaves 31 as the limit that day 32
  // exceeds.
  const struct {
    const char* yeartype;
    const char* year;
    const char* month;
    const char* day;
    int code;
    const char* preval;  // "old" when it stays as it was
  } cases[] = {
      {"4", "2024", "3", "15", 0, "03152024"},
      {"4", "", "", "10", 0, "0010"},
      {"4", "2024", "", "", 0, "00002024"},
      {"4", "", "", "", 0, ""},
      {"2", "24", "2", "29", 0, "022924"},
      {"4", "2024", "13", "1", kNotDate, "old"},
      {"4", "2024", "0", "32", kNotDate, "old"},
      {"4", "", "4", "31", kNotDate, "old"},
      {"4", "", "-1", "", kNotDate, "old"},
      {"4", "", "123", "", kNotDate, "old"},
      {"2", "2024", "1", "1", kNotTwoDigits, "old"},
      {"4", "24", "1", "1", kNotFourDigits, "old"},
      {"4", "-202", "1", "1", kNegativeYear, "old"},
      {"4", "20x4", "1", "1", kNotNumber, "old"},
      {"4", "20.4", "1", "1", kDecimalPoint, "old"},
      // Integers of four characters that are no four-digit year.
      {"4", "-000", "1", "1", kNotFourDigits, "old"},
      {"4", "202 ", "1", "1", kNotFourDigits, "old"},
      {"4", " 202", "1", "1", kNotNumber, "old"},
      {"4", "+202", "1", "1", kNotNumber, "old"},
      {"2", "-0", "1", "1", kNotTwoDigits, "old"},
      {"4", "0024", "1", "1", 0, "01010024"},
  };
  for (const auto& c : cases) {
    FormDatePart part;
    // A value no successful case produces, so a refused build shows by leaving it and an empty
    // date by removing it.
    part.set_field("preval", "old");
    ASSERT_EQ(part.set_field("yeartype", c.yeartype), 0);
    ASSERT_EQ(part.set_field(std::string(c.yeartype) == "4" ? "year4" : "year2", c.year), 0);
    ASSERT_EQ(part.set_field("selmonth", c.month), 0);
    ASSERT_EQ(part.set_field("selday", c.day), 0);
    EXPECT_EQ(part.build_definition(), c.code) << c.year << "/" << c.month << "/" << c.day;
    EXPECT_STREQ(part.preval.c_str(), c.preval) << c.year << "/" << c.month << "/" << c.day;
  }
  FormDatePart part;
  // A refused kind of year leaves the default of four digits in place.
  EXPECT_EQ(part.set_field("yeartype", "3"), kNotAllowed);
  EXPECT_STREQ(part.yeartype.c_str(), "4");
}

TEST_F(DatePartTest, SplitAndValueText) {
  // A zero month or day in the packed text means not given, so the value text uses the format for
  // what is left: "03002024" shows year and month without a day.
  const struct {
    const char* yeartype;
    const char* preval;
    const char* year;
    int month;
    int day;
    const char* text;
  } cases[] = {
      {"4", "03152024", "2024", 3, 15, "2024年03月15日"},
      {"2", "031524", "24", 3, 15, "24/03/15"},
      {"4", "0010", "", 0, 10, "10日"},
      {"4", "00002024", "2024", 0, 0, "2024年"},
      {"2", "000024", "24", 0, 0, "24年"},
      {"4", "0300", "", 3, 0, "03月"},
      {"4", "0315", "", 3, 15, "03月15日"},
      {"4", "03002024", "2024", 3, 0, "2024年03月"},
      {"4", "00152024", "2024", 0, 15, "2024年 15日"},
      {"4", "02302024", "", 0, 0, ""},  // no February 30th: all components empty
      {"2", "03152024", "", 0, 0, ""},  // four digits under a two-digit year
      {"4", "", "", 0, 0, ""},
  };
  for (const auto& c : cases) {
    FormDatePart part;
    // Set before the value, because the split chooses the year field and its length by it.
    part.set_field("yeartype", c.yeartype);
    // Succeeds for the refused dates as well: preval takes the text, and only the components are
    // left empty.
    ASSERT_EQ(part.set_value(c.preval), 0);
    EXPECT_STREQ(part.year().c_str(), c.year) << c.preval;
    EXPECT_EQ(part.month(), c.month) << c.preval;
    EXPECT_EQ(part.day(), c.day) << c.preval;
    EXPECT_STREQ(part.value_text(), c.text) << c.preval;
  }
  FormDatePart nothing;
  EXPECT_STREQ(nothing.value_text(), "");
}

TEST_F(DatePartTest, PostedComponents) {
  FormDatePart part;
  part.set_id(6);
  EXPECT_EQ(part.set_value_from_form("YEARfp6", "2025"), 0);
  EXPECT_EQ(part.set_value_from_form("monthfp6", "7"), 0);
  EXPECT_EQ(part.set_value_from_form("dayFP6", "04"), 0);
  // The input of part 61, whose name merely begins like that of part 6.
  EXPECT_EQ(part.set_value_from_form("dayfp61", "1"), kUnknownKey);
  EXPECT_EQ(part.set_value_from_form("fp6", "1"), kUnknownKey);
  // The refused text leaves the month at the 7 set before, as the check further down shows.
  EXPECT_EQ(part.set_value_from_form("monthfp6", "x"), kNotNumber);
  EXPECT_STREQ(part.year4.c_str(), "2025");
  EXPECT_EQ(part.month(), 7);
  EXPECT_EQ(part.day(), 4);
  // From here the posted year goes to year2; the "2025" in year4 is not touched.
  part.set_field("yeartype", "2");
  EXPECT_EQ(part.set_value_from_form("yearfp6", "25"), 0);
  EXPECT_STREQ(part.year2.c_str(), "25");
}

TEST_F(DatePartTest, Renderings) {
  FormDatePart part;
  part.set_id(6);
  // Splits the value, which gives the renderings below their year, month and day.
  part.set_value("03152024");
  FieldValue out;
  ASSERT_EQ(part.render(&out, false), 0);
  EXPECT_STREQ(out.c_str(), "<INPUT type=\"text\" name=\"\">");
  part.live = true;
  ASSERT_EQ(part.render(&out, false), 0);
  EXPECT_STREQ(out.c_str(), "<INPUT type=\"text\" name=\"yearfp6\">");
  ASSERT_EQ(part.render(&out, true), 0);
  const std::string live = out.c_str();
  // Found at position 0: without a caption or a required mark the output begins with the inputs.
  // The year box is one wider than its maxlength, and the month list opens with the option of
  // empty value.
  EXPECT_EQ(live.find("<FONT size=\"2\">\n<INPUT type=\"text\" name=\"yearfp6\" value=\"2024\" maxlength=\"4\" "
                      "size=\"5\">年<SELECT name=\"monthfp6\">\n<OPTION value=\"\">--</OPTION>\n"),
            0u)
      << live;
  EXPECT_NE(live.find("<OPTION value=\"3\" selected>3\n"), std::string::npos);
  EXPECT_NE(live.find("<SELECT name=\"dayfp6\">"), std::string::npos);
  EXPECT_NE(live.find("<OPTION value=\"15\" selected>15\n"), std::string::npos);
  // live is still set, yet the output has no names: display_only goes first.
  part.display_only = true;
  ASSERT_EQ(part.render(&out, false), 0);
  EXPECT_STREQ(out.c_str(), "<INPUT type=\"text\" readonly>");
  ASSERT_EQ(part.render(&out, true), 0);
  // Month and day stand in two digits here, while the lists above offer them without a leading
  // zero.
  EXPECT_STREQ(out.c_str(),
               "<FONT size=\"2\">\n<INPUT type=\"text\" value=\"2024\" maxlength=\"4\" size=\"5\" readonly>年"
               "<INPUT type=\"text\" value=\"03\" maxlength=\"2\" size=\"3\" readonly>月"
               "<INPUT type=\"text\" value=\"15\" maxlength=\"2\" size=\"3\" readonly>日</FONT>\n");
}

TEST_F(DatePartTest, KeysRoundTripByteIdentical) {
  FormDatePart part;
  part.set_field("Name", "D");
  part.set_field("yeartype", "2");
  part.set_field("year2", "24");
  part.set_field("selmonth", "3");
  part.set_field("selday", "15");
  part.live = true;
  ASSERT_EQ(insert(part), 0);
  const std::string written = parts_file();
  // The date appears as preval alone; year2, selmonth and selday have no lines of their own.
  // yeartype stands behind preval in the file, so loading has to fetch it ahead of its place for
  // the split to work.
  EXPECT_EQ(written, crlf("object 1\nhtmlparts=<INPUT type=\"text\" name=\"yearfp1\">\ntype=6\nName=D\nnamehide=1\n"
                          "preval=031524\nhissuchk=0\nbr=1\npartshide=0\nyeartype=2\nend\n"));
  // A key the part does not know must outlive an update, in its place and byte for byte.
  std::string with_unknown = written;
  with_unknown.insert(with_unknown.find("yeartype"), "k=v\r\n");
  put("tmp/formparts", with_unknown);
  FormDatePart back;
  ASSERT_EQ(back.load_by_id(1), 0);
  EXPECT_STREQ(back.year2.c_str(), "24");
  EXPECT_EQ(back.month(), 3);
  EXPECT_EQ(back.day(), 15);
  // Recovered from the name in the stored INPUT tag, as live is no key of the file.
  EXPECT_TRUE(back.live);
  EXPECT_STREQ(back.value_text(), "24/03/15");
  ASSERT_EQ(update(back, 1), 0);
  EXPECT_EQ(parts_file(), with_unknown);
}

// Without components the build empties preval, so no line is written for it, and loading such a
// record gives an empty text.
TEST_F(DatePartTest, NothingEnteredStoresNoValue) {
  FormDatePart part;
  part.set_field("Name", "D");
  ASSERT_EQ(insert(part), 0);
  EXPECT_EQ(parts_file().find("preval"), std::string::npos);
  FormDatePart back;
  ASSERT_EQ(back.load_by_id(1), 0);
  EXPECT_STREQ(back.value_text(), "");
}

}  // namespace
}  // namespace tlv
