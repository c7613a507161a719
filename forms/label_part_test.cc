/*
 * Checks a label from its reset values through validation and rendering to storage and reading
 * back. Tables of cases set fields or load a fragment on a fresh label and compare each resulting
 * text. The storage tests write a parts file through the fixture's helpers, then load object 1
 * into a second label, so what they see has travelled through the file and not stayed in memory.
 */
#include "forms/label_part.h"

#include <string>

#include <gtest/gtest.h>

#include "forms/codes.h"
#include "forms/forms_test_support.h"
#include "store/field_table_test_support.h"

namespace tlv {
namespace {

using forms_test::crlf;

class LabelPartTest : public forms_test::FormsTest {};

// Neither constructor call is followed by a set, so these are the values that clear() leaves. The
// other tests count on them wherever a case expects a setting to be untouched.
TEST_F(LabelPartTest, ResetAndTypes) {
  FormLabelPart one;
  FormLabelPart two(2);
  EXPECT_STREQ(one.type.c_str(), "1");
  EXPECT_STREQ(two.type.c_str(), "2");
  EXPECT_STREQ(one.namehide.c_str(), "0");
  EXPECT_STREQ(one.fsize.c_str(), "2");
  EXPECT_STREQ(one.fcolor.c_str(), "#000000");
  EXPECT_STREQ(one.bold.c_str(), "0");
  EXPECT_STREQ(one.arrange.c_str(), "left");
}

// The last column is the field's text after the call, also when the call is refused. A refusal
// need not keep the old text: italic starts at "0", and "2" returns kNotAllowed yet leaves "1".
// Sizes are brought into range without an error: "9" is stored as "7", and the relative "+1" as
// "4", though the field held "2" before.
TEST_F(LabelPartTest, Validation) {
  const struct {
    const char* key;
    const char* text;
    int code;
    const char* after;
  } cases[] = {
      {"fsize", "+1", 0, "4"},       {"FSIZE", "9", 0, "7"},           {"fcolor", "", 0, "#000000"},
      {"fcolor", "red", 0, "red"},   {"fcolor", "#1234567", kTooLong, "#000000"},
      {"bold", "checked", 0, "1"},   {"italic", "2", kNotAllowed, "1"},     {"underline", "1", 0, "1"},
      {"arrange", "right", 0, "right"}, {"arrange", "Center", kNotAllowed, "left"},
  };
  // Each case starts from a new label, so the expected text never depends on the row before.
  for (const auto& c : cases) {
    FormLabelPart label;
    EXPECT_EQ(label.set_field(c.key, c.text), c.code) << c.key << "=" << c.text;
    FieldValue* f = field_table_test::field_named(c.key, {{"fsize", &label.fsize},
                                                         {"fcolor", &label.fcolor},
                                                         {"bold", &label.bold},
                                                         {"italic", &label.italic},
                                                         {"underline", &label.underline},
                                                         {"arrange", &label.arrange}});
    EXPECT_STREQ(f->c_str(), c.after) << c.key << "=" << c.text;
  }
  FormLabelPart label;
  EXPECT_EQ(label.set_field("namehide", "1"), 0);  // the base's keys after its own
  EXPECT_EQ(label.set_field("nokey", "1"), kUnknownKey);
}

// Every row is rendered twice, as the opening tags alone and as the complete label. The second row
// shows the nesting: DIV, FONT, B, I, U open in that order and close in reverse. The last row has
// a size, a colour, bold and an alignment, but no Name, and both forms are empty.
TEST_F(LabelPartTest, Renderings) {
  const struct {
    const char* name;
    const char* size;
    const char* colour;
    const char* flags;  // b, i, u
    const char* align;
    const char* fragment;
    const char* full;
  } cases[] = {
      {"Hello", "3", "red", "", "left", "<FONT size=\"3\" color=\"red\">", "<FONT size=\"3\" color=\"red\">Hello</FONT>"},
      {"a<b>&\"", "2", "#00ff00", "biu", "right",
       "<DIV align=\"right\"><FONT size=\"2\" color=\"#00ff00\"><B><I><U>",
       "<DIV align=\"right\"><FONT size=\"2\" color=\"#00ff00\"><B><I><U>a&#60;b&#62;&#38;&#34;</U></I></B></FONT></DIV>"},
      {"x", "2", "\"><i>", "b", "center",  // a stored colour that is no colour is escaped
       "<DIV align=\"center\"><FONT size=\"2\" color=\"&#34;&#62;&#60;i&#62;\"><B>",
       "<DIV align=\"center\"><FONT size=\"2\" color=\"&#34;&#62;&#60;i&#62;\"><B>x</B></FONT></DIV>"},
      {"l1\nl2", "2", "#12345", "", "left", "<FONT size=\"2\" color=\"#12345\">",
       "<FONT size=\"2\" color=\"#12345\">l1<br>\nl2</FONT>"},
      {"", "5", "red", "b", "center", "", ""},
  };
  for (const auto& c : cases) {
    FormLabelPart label;
    label.set_field("Name", c.name);
    label.set_field("fsize", c.size);
    label.set_field("fcolor", c.colour);
    label.set_field("arrange", c.align);
    const std::string flags = c.flags;
    if (flags.find('b') != std::string::npos) label.set_field("bold", "1");
    if (flags.find('i') != std::string::npos) label.set_field("italic", "1");
    if (flags.find('u') != std::string::npos) label.set_field("underline", "1");
    // One field takes both renderings, so the second comparison also shows that render replaces
    // the old content; appending would leave the fragment in front of the full text.
    FieldValue out;
    ASSERT_EQ(label.render(&out, false), 0);
    EXPECT_STREQ(out.c_str(), c.fragment) << c.name;
    ASSERT_EQ(label.render(&out, true), 0);
    EXPECT_STREQ(out.c_str(), c.full) << c.name;
    // A null target is accepted and reported as success.
    EXPECT_EQ(label.render(nullptr, true), 0);
  }
}

// Each fragment is read into a label at its reset values, so a column showing "2", "#000000", "0"
// or "left" can mean that no tag reached the field. In the fifth row bold stays "0" because
// reading stops at the DIV before it. In the last row FONTX must not pass for FONT, or the size
// would be 7, and the blank in the B tag keeps bold off.
TEST_F(LabelPartTest, FragmentTagsSwitchSettingsOn) {
  const struct {
    const char* fragment;
    const char* size;
    const char* colour;
    const char* bold;
    const char* italic;
    const char* underline;
    const char* align;
  } cases[] = {
      {"<FONT size=\"+1\">", "4", "#000000", "0", "0", "0", "left"},
      {"<DIV align=\"center\"><STRONG><EM><u>", "2", "#000000", "1", "1", "1", "center"},
      {"<font color='blue' size=5><b>", "5", "blue", "1", "0", "0", "left"},
      {"<FONT size=\"2\" color=\"&#34;&#62;&#60;i&#62;&#36;&#38;\">", "2", "\"><i>$&", "0", "0", "0", "left"},
      {"<DIV align=\"middle\"><B>", "2", "#000000", "0", "0", "0", "left"},  // the bad alignment ends the parse
      {"<BR><P><FONTX size=7><B >", "2", "#000000", "0", "0", "0", "left"},
  };
  for (const auto& c : cases) {
    put("tmp/formparts", crlf(std::string("object 1\nhtmlparts=") + c.fragment + "\nName=x\nend\n"));
    FormLabelPart label;
    // Loading returns 0 even for the fragment with the refused alignment; the part just keeps what
    // was set up to there.
    ASSERT_EQ(label.load_by_id(1), 0) << c.fragment;
    EXPECT_STREQ(label.fsize.c_str(), c.size) << c.fragment;
    EXPECT_STREQ(label.fcolor.c_str(), c.colour) << c.fragment;
    EXPECT_STREQ(label.bold.c_str(), c.bold) << c.fragment;
    EXPECT_STREQ(label.italic.c_str(), c.italic) << c.fragment;
    EXPECT_STREQ(label.underline.c_str(), c.underline) << c.fragment;
    EXPECT_STREQ(label.arrange.c_str(), c.align) << c.fragment;
  }
}

// The second Shift_JIS byte of both 表 and ソ is 0x5C, the code of the ASCII backslash, which makes
// this Name a hard one to store unchanged.
TEST_F(LabelPartTest, KeysRoundTripByteIdentical) {
  FormLabelPart label;
  label.set_field("Name", "表示|ソ");
  label.set_field("fsize", "4");
  label.set_field("fcolor", "#FF0000");
  label.set_field("italic", "1");
  label.set_field("arrange", "right");
  label.set_field("inskind", "2");  // an aligned label ends its line all the same
  ASSERT_EQ(insert(label), 0);
  const std::string written = parts_file();
  // The look appears in htmlparts alone, with no fsize, fcolor, italic or arrange key. The inskind
  // of 2 set above shows up as br=1, since write_fields changes it for an aligned label.
  EXPECT_EQ(written, crlf("object 1\nhtmlparts=<DIV align=\"right\"><FONT size=\"4\" color=\"#FF0000\"><I>\ntype=1\n"
                          "Name=表示|ソ\nnamehide=0\nhissuchk=0\nbr=1\npartshide=0\nend\n"));
  // A key the part does not know is put in the middle of the object, not at its end, so the last
  // comparison checks both that an update keeps it and that it stays in place.
  std::string with_unknown = written;
  with_unknown.insert(with_unknown.find("hissuchk"), "mine=1\r\n");
  put("tmp/formparts", with_unknown);
  FormLabelPart back;
  ASSERT_EQ(back.load_by_id(1), 0);
  EXPECT_STREQ(back.fsize.c_str(), "4");
  EXPECT_STREQ(back.italic.c_str(), "1");
  EXPECT_STREQ(back.arrange.c_str(), "right");
  EXPECT_EQ(back.is_block(), 1);
  ASSERT_EQ(update(back, 1), 0);
  EXPECT_EQ(parts_file(), with_unknown);
}

// The size of 6 and the bold are lost on purpose of this check: with no Name render gives no tags,
// no htmlparts key is written, and the label read back has the reset values.
TEST_F(LabelPartTest, EmptyLabelStoresNoFragmentAndReadsBackReset) {
  FormLabelPart label;
  label.set_field("fsize", "6");
  label.set_field("bold", "1");
  ASSERT_EQ(insert(label), 0);
  EXPECT_EQ(parts_file().find("htmlparts"), std::string::npos);
  FormLabelPart back;
  ASSERT_EQ(back.load_by_id(1), 0);
  EXPECT_STREQ(back.fsize.c_str(), "2");
  EXPECT_STREQ(back.bold.c_str(), "0");
}

TEST_F(LabelPartTest, CaptionShownEvenWhenHidden) {
  FormLabelPart label;
  label.set_field("Name", "cap");
  label.set_field("namehide", "1");
  EXPECT_STREQ(label.display_text(), "cap");
}

}  // namespace
}  // namespace tlv
