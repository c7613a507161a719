/*
 * Covers the text, text area and number parts from both sides: fields set by key and rendered to
 * fragments, and fragments or stored records read back into fields. The table tests build a fresh
 * part for each row, so no value leaks from one row to the next. Renderings instead keeps one part
 * and switches live, display_only and view_mode on step by step, so each expectation depends on
 * the flags set before it. The file tests store records in tmp/formparts and load them by id.
 */
#include "forms/text_parts.h"

#include <string>

#include <gtest/gtest.h>

#include "forms/codes.h"
#include "forms/forms_test_support.h"

namespace tlv {
namespace {

using forms_test::crlf;

class TextPartsTest : public forms_test::FormsTest {};

TEST_F(TextPartsTest, Validation) {
  // Keys match in any letter case: "MAXLEN" is refused for its value, not as an unknown key. A
  // plain text part does not know "rows".
  const struct {
    const char* key;
    const char* text;
    int code;
  } text_cases[] = {{"maxlen", "20", 0}, {"MAXLEN", "abc", kNotNumber}, {"maxlen", "1.5", kDecimalPoint},
                    {"rows", "3", kUnknownKey}, {"preval", "x", 0}};
  for (const auto& c : text_cases) {
    FormTextPart part;
    EXPECT_EQ(part.set_field(c.key, c.text), c.code) << c.key << "=" << c.text;
  }
  // The area takes maxlen as well as its own rows. "cols" is only the fragment's attribute name
  // for maxlen, so as a key it is unknown.
  const struct {
    const char* key;
    const char* text;
    int code;
  } area_cases[] = {{"rows", "3", 0}, {"rows", "x", kNotNumber}, {"maxlen", "1234567890", kIntegerTooLong}, {"cols", "5", kUnknownKey}};
  for (const auto& c : area_cases) {
    FormTextAreaPart part;
    EXPECT_EQ(part.set_field(c.key, c.text), c.code) << c.key << "=" << c.text;
  }
  const std::string long_unit(64, 'u');
  const struct {
    const char* key;
    const char* text;
    int code;
    // The field's text after the call. A refused value leaves the default standing: "center"
    // leaves "left", and "1.5" leaves minval at -999999999999.
    const char* after;
  } number_cases[] = {
      {"unit", "円", 0, "円"},
      {"unit", long_unit.c_str(), kTooLong, ""},
      {"unitarrange", "right", 0, "right"},
      {"unitarrange", "center", kNotAllowed, "left"},
      {"minval", "-100", 0, "-100"},
      {"minval", "1.5", kDecimalPoint, "-999999999999"},
      {"maxval", "1234567890123", kIntegerTooLong, "999999999999"},
  };
  for (const auto& c : number_cases) {
    FormNumberPart part;
    EXPECT_EQ(part.set_field(c.key, c.text), c.code) << c.key;
    // The casts give the branches one common pointer type, which the conditional operator needs. A
    // key matching none of the first three falls through to maxval.
    FieldValue* f = std::string(c.key) == "unit"          ? static_cast<FieldValue*>(&part.unit)
                    : std::string(c.key) == "unitarrange" ? static_cast<FieldValue*>(&part.unitarrange)
                    : std::string(c.key) == "minval"      ? static_cast<FieldValue*>(&part.minval)
                                                          : static_cast<FieldValue*>(&part.maxval);
    EXPECT_STREQ(f->c_str(), c.after) << c.key;
  }
}

TEST_F(TextPartsTest, NumberCheck) {
  // Both bounds belong to the range: with 1 to 10 the preset 10 passes while 0 and 11 do not, and
  // 5 to 5 is a valid range of one value. An empty preset passes, an empty caption does not.
  const struct {
    const char* name;
    const char* min;
    const char* max;
    const char* value;
    int code;
  } cases[] = {
      {"n", "5", "5", "", 0},
      {"n", "6", "5", "", kBadRange},
      {"n", "1", "10", "0", kOutOfRange},
      {"n", "1", "10", "11", kOutOfRange},
      {"n", "1", "10", "10", 0},
      {"n", "1", "10", "1.5", kDecimalPoint},
      {"n", "1", "10", "ten", kNotNumber},
      {"n", "", "", "-999999999999", 0},  // no bounds
      {"n", "", "10", "-5", 0},
      {"", "1", "10", "5", kRequiredEmpty},
  };
  for (const auto& c : cases) {
    FormNumberPart part;
    part.set_field("Name", c.name);
    // The qualified call runs the base class's set rather than one of the field's own, so the
    // row's text, empty included, becomes the bound as it stands.
    part.minval.FieldValue::set(c.min);
    part.maxval.FieldValue::set(c.max);
    part.set_field("preval", c.value);
    EXPECT_EQ(part.check(), c.code) << c.min << ".." << c.max << " " << c.value;
    // Building the definition has to report the same code as the check, so a caller may rely on
    // either.
    EXPECT_EQ(part.build_definition(), c.code) << c.min << ".." << c.max << " " << c.value;
  }
}

TEST_F(TextPartsTest, Renderings) {
  FieldValue out;
  FormTextPart text;
  text.set_id(3);
  text.set_field("Name", "Cap<");
  text.set_field("namehide", "0");
  text.set_field("hissuchk", "1");
  text.set_field("preval", "a\"b&<");
  text.set_field("maxlen", "20");
  // Without the full flag only the bare input comes out: no caption, and an empty value although a
  // preset is set. The name stays empty too, because the part is not live yet.
  ASSERT_EQ(text.render(&out, false), 0);
  EXPECT_STREQ(out.c_str(), "<INPUT type=\"text\" name=\"\" value=\"\" maxlength=\"127\" size=\"20\">");
  text.live = true;
  // Full output adds the caption, the red asterisk asked for by hissuchk, and the escaped preset.
  // Being live names the input after the part's id, here fp3.
  ASSERT_EQ(text.render(&out, true), 0);
  EXPECT_STREQ(out.c_str(),
               "<FONT size=\"2\">Cap&#60;</FONT><FONT size=\"2\" color=\"#FF0000\">*</FONT>"
               "<INPUT type=\"text\" name=\"fp3\" value=\"a&#34;b&#38;&#60;\" maxlength=\"127\" size=\"20\">");
  // live is still true here, yet display_only wins: the name attribute disappears and readonly is
  // added.
  text.display_only = true;
  ASSERT_EQ(text.render(&out, false), 0);
  EXPECT_STREQ(out.c_str(), "<INPUT type=\"text\" value=\"\" maxlength=\"127\" size=\"20\" readonly>");
  // View mode replaces the input with plain text, so without the full flag nothing is left to
  // print.
  text.view_mode = true;
  ASSERT_EQ(text.render(&out, true), 0);
  EXPECT_STREQ(out.c_str(), "<FONT size=\"2\">Cap&#60;</FONT>&nbsp;<FONT size=\"2\">a&#34;b&#38;&#60;</FONT>");
  ASSERT_EQ(text.render(&out, false), 0);
  EXPECT_STREQ(out.c_str(), "");

  FormTextAreaPart area;
  area.set_id(4);
  area.set_field("preval", "l1\nhttp://x.example/");
  // The short form of an area is its opening tag alone; the preset and the closing tag come only
  // with full output. 40 columns and 10 rows are the defaults.
  ASSERT_EQ(area.render(&out, false), 0);
  EXPECT_STREQ(out.c_str(), "<TEXTAREA name=\"\" cols=\"40\" rows=\"10\">");
  area.live = true;
  ASSERT_EQ(area.render(&out, true), 0);
  EXPECT_STREQ(out.c_str(), "<TEXTAREA name=\"fp4\" cols=\"40\" rows=\"10\">l1\nhttp://x.example/</TEXTAREA>");
  area.set_field("Name", "C");
  area.set_field("namehide", "0");
  area.display_only = true;
  ASSERT_EQ(area.render(&out, true), 0);
  EXPECT_STREQ(out.c_str(),
               "<FONT size=\"2\">C</FONT><BR>\n<TEXTAREA cols=\"40\" rows=\"10\" readonly>l1\nhttp://x.example/"
               "</TEXTAREA>");
  // In view mode a line feed in the preset becomes a <br> and a web address becomes a link.
  area.view_mode = true;
  ASSERT_EQ(area.render(&out, true), 0);
  EXPECT_STREQ(out.c_str(),
               "<FONT size=\"2\">C</FONT><BR>\n&nbsp;<FONT size=\"2\">l1<br>\n"
               "<a href=\"http://x.example/\" target=\"new\">http://x.example/</a></FONT>");
}

TEST_F(TextPartsTest, NumberWidthFollowsTheRange) {
  // maxlength is the longer bound's length as text, sign included: -100 and 99999 have 4 and 5
  // characters and give 5, while -100000 and 9 give 7. An empty lower bound counts like
  // -999999999999, which is 13. The size also depends on the browser: for 7 characters Opera gets
  // 8 and Mozilla 9.
  const struct {
    const char* min;
    const char* max;
    const char* agent;
    int maxlength;
    int size;
  } cases[] = {
      {"-100", "99999", "Mozilla/5.0", 5, 6},
      {"-100", "99999", "Opera/9.80", 5, 6},
      {"-1000", "99999", "Mozilla/5.0", 5, 6},
      {"-100000", "9", "Mozilla/5.0", 7, 9},
      {"-100000", "9", "Opera/9.80", 7, 8},
      {"", "99999", "Mozilla/5.0", 13, 18},
      {"-999999999999", "999999999999", "Mozilla/5.0", 13, 18},
  };
  for (const auto& c : cases) {
    // Must be set before render, which picks the size by the user agent.
    platform::testing::set_env(std::vector<std::pair<std::string, std::string>>{{"HTTP_USER_AGENT", c.agent}});
    FormNumberPart part;
    part.minval.FieldValue::set(c.min);
    part.maxval.FieldValue::set(c.max);
    FieldValue out;
    ASSERT_EQ(part.render(&out, false), 0);
    EXPECT_EQ(std::string(out.c_str()), "<INPUT type=\"text\" name=\"\" value=\"\" maxlength=\"" +
                                            std::to_string(c.maxlength) + "\" size=\"" + std::to_string(c.size) +
                                            "\">")
        << c.min << ".." << c.max << " " << c.agent;
  }
}

TEST_F(TextPartsTest, NumberUnitSides) {
  FormNumberPart part;
  part.set_id(5);
  part.live = true;
  part.set_field("Name", "N");
  part.set_field("namehide", "0");
  part.set_field("unit", "<円>");
  part.set_field("preval", "42");
  FieldValue out;
  ASSERT_EQ(part.render(&out, true), 0);
  EXPECT_STREQ(out.c_str(),
               "<FONT size=\"2\">N</FONT> <FONT size=\"2\">&#60;円&#62;</FONT><INPUT type=\"text\" name=\"fp5\" "
               "value=\"42\" maxlength=\"13\" size=\"18\">");
  // On the right the unit follows the input directly, whereas on the left a space parts it from
  // the caption. The display-only number input also drops its maxlength.
  part.set_field("unitarrange", "right");
  part.display_only = true;
  ASSERT_EQ(part.render(&out, true), 0);
  EXPECT_STREQ(out.c_str(),
               "<FONT size=\"2\">N</FONT><INPUT type=\"text\" value=\"42\" size=\"18\" readonly>"
               "<FONT size=\"2\">&#60;円&#62;</FONT>");
  std::string summary;
  ASSERT_EQ(part.append_summary(summary), 0);
  EXPECT_EQ(summary, "N 42 <円> ");
  // An upper estimate, not the exact length: with 円 as two bytes it is 4 + 2 + 1 + 8 = 15, while
  // the summary above takes 10.
  EXPECT_EQ(part.summary_length(), 15u);  // unit, value and caption plus 8
}

TEST_F(TextPartsTest, FragmentsParseBack) {
  // A filled name makes the part live, and an empty one does not. A fragment with no input tag at
  // all, such as <B>, reads back as display only.
  const struct {
    const char* fragment;
    bool live;
    bool display_only;
    const char* maxlen;
  } cases[] = {
      {"<INPUT type=\"text\" name=\"fp3\" value=\"\" maxlength=\"127\" size=\"20\">", true, false, "20"},
      {"<INPUT type=\"text\" name=\"\" value=\"\" maxlength=\"127\">", false, false, ""},
      {"<INPUT type=\"text\" value=\"\" maxlength=\"127\" size=\"9\" readonly>", false, true, "9"},
      {"<input type=\"text\" name=\"fp1\">", true, false, ""},
      {"<B>", false, true, ""},
  };
  for (const auto& c : cases) {
    FormTextPart part;
    // Set beforehand so that the rows without a size attribute show that parsing empties an old
    // width.
    part.set_field("maxlen", "55");
    part.set_field("htmlparts", c.fragment);
    EXPECT_EQ(part.parse_definition(), 0) << c.fragment;
    EXPECT_EQ(part.live, c.live) << c.fragment;
    EXPECT_EQ(part.display_only, c.display_only) << c.fragment;
    if (std::string(c.fragment) != "<B>") {
      EXPECT_STREQ(part.maxlen.c_str(), c.maxlen) << c.fragment;
    }
  }
  FormTextAreaPart area;
  area.set_field("htmlparts", "<TEXTAREA name=\"fp2\" cols=\"30\" rows=\"4\">");
  ASSERT_EQ(area.parse_definition(), 0);
  EXPECT_TRUE(area.live);
  EXPECT_STREQ(area.maxlen.c_str(), "30");
  EXPECT_STREQ(area.rows.c_str(), "4");
}

TEST_F(TextPartsTest, StoredPresetIsCutForTheTextPartOnly) {
  // 254 + 2 + 44 bytes. The text part keeps fewer than 256, and byte 255 would be the first half
  // of 表, so the cut falls back to 254.
  const std::string long_value = std::string(254, 'a') + "表" + std::string(44, 'b');  // 300 bytes
  put("tmp/formparts", crlf("object 1\ntype=3\npreval=" + long_value + "\nend\nobject 2\ntype=4\npreval=" +
                            long_value + "\nend\n"));
  FormTextPart text;
  ASSERT_EQ(text.load_by_id(1), 0);
  EXPECT_EQ(std::string(text.preval.c_str()), std::string(254, 'a'));  // the cut never splits 表
  FormTextAreaPart area;
  ASSERT_EQ(area.load_by_id(2), 0);
  EXPECT_EQ(std::string(area.preval.c_str()), long_value);
}

TEST_F(TextPartsTest, KeysRoundTripByteIdentical) {
  FormTextPart text;
  text.set_field("Name", "T");
  // In Shift_JIS the second byte of 表 and of ソ equals a backslash, so code that treats single
  // bytes as characters would damage them. The other characters are special in markup but must be
  // stored unescaped.
  text.set_field("preval", "表\\ソ|\"<&");
  text.set_field("maxlen", "30");
  text.live = true;
  ASSERT_EQ(insert(text), 0);
  FormTextAreaPart area;
  area.set_field("Name", "A");
  area.set_field("rows", "3");
  ASSERT_EQ(insert(area), 0);
  FormNumberPart number;
  number.set_field("Name", "N");
  number.set_field("unit", "kg");
  number.set_field("preval", "7");
  ASSERT_EQ(insert(number), 0);
  const std::string written = parts_file();
  // The stored fragment is the short form, so its value is empty and the preset stands only in
  // preval. The area has no preval line because its preset is empty. The live part's name carries
  // the id the insert gave it.
  EXPECT_EQ(written,
            crlf("object 1\nhtmlparts=<INPUT type=\"text\" name=\"fp1\" value=\"\" maxlength=\"127\" size=\"30\">\n"
                 "type=3\nName=T\nnamehide=1\npreval=表\\ソ|\"<&\nhissuchk=0\nbr=1\npartshide=0\nend\n"
                 "object 2\nhtmlparts=<TEXTAREA name=\"\" cols=\"40\" rows=\"3\">\ntype=4\nName=A\nnamehide=1\n"
                 "hissuchk=0\nbr=1\npartshide=0\nend\n"
                 "object 3\nhtmlparts=<INPUT type=\"text\" name=\"\" value=\"\" maxlength=\"13\" size=\"18\">\n"
                 "type=5\nName=N\nnamehide=1\npreval=7\nhissuchk=0\nbr=1\npartshide=0\nunit=kg\nunitarrange=left\n"
                 "minval=-999999999999\nmaxval=999999999999\nend\n"));
  std::string with_unknown = written;
  // Puts a key no part knows into object 1 and another into object 3. The updates must keep both,
  // at their places, for the final comparison to hold.
  with_unknown.insert(with_unknown.find("hissuchk"), "zz=1\r\n");
  with_unknown.insert(with_unknown.rfind("unit="), "yy=2\r\n");
  put("tmp/formparts", with_unknown);
  FormTextPart t;
  FormTextAreaPart a;
  FormNumberPart n;
  ASSERT_EQ(t.load_by_id(1), 0);
  ASSERT_EQ(a.load_by_id(2), 0);
  ASSERT_EQ(n.load_by_id(3), 0);
  EXPECT_TRUE(t.live);
  EXPECT_STREQ(t.maxlen.c_str(), "30");
  EXPECT_STREQ(a.rows.c_str(), "3");
  EXPECT_STREQ(n.unit.c_str(), "kg");
  ASSERT_EQ(update(t, 1), 0);
  ASSERT_EQ(update(a, 2), 0);
  ASSERT_EQ(update(n, 3), 0);
  EXPECT_EQ(parts_file(), with_unknown);
}

TEST_F(TextPartsTest, MissingBoundReadsBackAsNoBound) {
  // A new part starts with -999999999999 as minval, but loading a record without that key leaves
  // the field empty. The preset -99999 then passes, as nothing limits it from below.
  put("tmp/formparts", crlf("object 1\ntype=5\nName=N\nmaxval=10\nend\n"));
  FormNumberPart part;
  ASSERT_EQ(part.load_by_id(1), 0);
  EXPECT_TRUE(part.minval.is_empty());
  EXPECT_STREQ(part.maxval.c_str(), "10");
  part.set_field("preval", "-99999");
  EXPECT_EQ(part.check(), 0);
}

}  // namespace
}  // namespace tlv
