/*
 * Checks what check boxes, radio groups and selection lists accept, the HTML they produce and what
 * survives a trip through the parts file. Fields are set by key, then render is compared as whole
 * strings in its full and short forms, for live, sample and display-only parts. Later tests feed
 * tags back through parse_definition, or store parts and load them into fresh objects, to show
 * that the live state, choices and row count are recovered. Exact strings are used because the
 * short form is itself stored with the part.
 */
#include "forms/choice_parts.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forms/codes.h"
#include "forms/forms_test_support.h"

namespace tlv {
namespace {

using forms_test::crlf;

class ChoicePartsTest : public forms_test::FormsTest {};

TEST_F(ChoicePartsTest, Validation) {
  FormRadioPart radio;
  EXPECT_EQ(radio.set_field("selval", "A"), 0);
  EXPECT_EQ(radio.set_field("SELVAL", "B"), 0);
  // Adding an equal choice succeeds but changes nothing, so the list below has a single "A".
  EXPECT_EQ(radio.set_field("selval", "A"), 0);
  EXPECT_EQ(radio.choice_texts(), (std::vector<std::string>{"A", "B"}));
  ASSERT_EQ(radio.build_definition(), 0);
  // Until build_definition runs, the choices are in the list only; this is the text that goes to
  // the file.
  EXPECT_STREQ(radio.selval.c_str(), "A\tB");

  // The last two columns are the state after the call, also for refused input: "-1" gives a code
  // and yet stays in rows, while "x" and a seltype of "2" leave the defaults "2" and "0".
  const struct {
    const char* key;
    const char* text;
    int code;
    const char* rows;
    const char* seltype;
  } cases[] = {
      {"rows", "5", 0, "5", "0"},         {"ROWS", "-1", kNegativeRows, "-1", "0"}, {"rows", "x", kNotNumber, "2", "0"},
      {"seltype", "1", 0, "2", "1"},      {"seltype", "2", kNotAllowed, "2", "0"},
      {"seltype", "", kNotAllowed, "2", "0"},  {"type", "9", 0, "2", "0"},
  };
  for (const auto& c : cases) {
    // A fresh part for each row, so that the defaults are visible in whichever field the row does
    // not touch.
    FormSelectPart select;
    EXPECT_EQ(select.set_field(c.key, c.text), c.code) << c.key << "=" << c.text;
    EXPECT_STREQ(select.rows.c_str(), c.rows) << c.key << "=" << c.text;
    EXPECT_STREQ(select.seltype.c_str(), c.seltype) << c.key << "=" << c.text;
  }
}

TEST_F(ChoicePartsTest, CheckboxRenderings) {
  // The configuration is loaded before the image directory is asked for, as the expected image
  // paths are built from it.
  app_load_config();
  const std::string img = std::string("<IMG src=\"/") + app_image_dir() + "/form/";
  // A box that is not live has an empty name, a live one "fp" and its id. The second and third
  // rows differ only in the full flag: the short form drops label, value and tick, even though
  // preval is set. The last row shows that a display-only box has no short form.
  const struct {
    const char* label;
    const char* value;
    bool live;
    bool display_only;
    bool full;
    std::string html;
  } cases[] = {
      {"", "", false, false, false, "<INPUT type=\"checkbox\" name=\"\" value=\"#\" >"},
      {"Yes&", "x", true, false, false, "<INPUT type=\"checkbox\" name=\"fp7\" value=\"#\" >"},
      {"Yes&", "x", true, false, true,
       "<INPUT type=\"checkbox\" name=\"fp7\" value=\"Yes&#38;\" checked><FONT size=\"2\">Yes&#38;</FONT>"},
      {"", "", true, false, true, "<INPUT type=\"checkbox\" name=\"fp7\" value=\"#\" >"},
      {"L", "x", false, true, true,
       img + "form_checkbox_on.gif\" width=\"12\" height=\"12\" border=\"0\"><FONT size=\"2\">L</FONT>"},
      {"L", "", false, true, true,
       img + "form_checkbox_off.gif\" width=\"12\" height=\"12\" border=\"0\"><FONT size=\"2\">L</FONT>"},
      {"L", "", false, true, false, ""},
  };
  for (const auto& c : cases) {
    FormCheckboxPart box;
    box.set_id(7);
    box.set_field("selval", c.label);
    box.set_field("preval", c.value);
    box.live = c.live;
    box.display_only = c.display_only;
    FieldValue out;
    ASSERT_EQ(box.render(&out, c.full), 0);
    EXPECT_EQ(std::string(out.c_str()), c.html) << c.label << " " << c.full;
  }
}

TEST_F(ChoicePartsTest, RadioAndSelectRenderings) {
  FormRadioPart radio;
  radio.set_id(8);
  radio.set_field("selval", "A");
  radio.set_field("selval", "<B>");
  // The chosen value is given unescaped, as the choice was; only the output has "&#60;B&#62;".
  radio.set_field("preval", "<B>");
  FieldValue out;
  ASSERT_EQ(radio.render(&out, false), 0);
  // The short form names the group but mentions no choice and no tick.
  EXPECT_STREQ(out.c_str(), "<INPUT type=\"radio\" name=\"smp8\">");
  ASSERT_EQ(radio.render(&out, true), 0);
  EXPECT_STREQ(out.c_str(),
               "<INPUT type=\"radio\" name=\"smp8\" value=\"A\" ><FONT size=\"2\">A</FONT>\n"
               "<INPUT type=\"radio\" name=\"smp8\" value=\"&#60;B&#62;\" checked><FONT size=\"2\">&#60;B&#62;</FONT>\n");
  radio.display_only = true;
  // With a value that matches no choice, each button shows the off image.
  radio.set_field("preval", "none of them");
  ASSERT_EQ(radio.render(&out, true), 0);
  EXPECT_EQ(std::string(out.c_str()).find("form_radio_on.gif"), std::string::npos);
  EXPECT_NE(std::string(out.c_str()).find("form_radio_off.gif"), std::string::npos);
  // The empty result must also overwrite the HTML left in out by the call before.
  ASSERT_EQ(radio.render(&out, false), 0);
  EXPECT_STREQ(out.c_str(), "");

  FormSelectPart select;
  select.set_id(9);
  select.live = true;
  select.set_field("Name", "S");
  select.set_field("namehide", "0");
  // The list inherits the radio part's setter, so two selval calls add two choices and do not
  // replace each other.
  select.set_field("selval", "x\"y");
  select.set_field("selval", "z");
  select.set_field("preval", "z");
  ASSERT_EQ(select.render(&out, false), 0);
  // The size is 1 although rows has its default "2", because rows counts only once seltype is "1".
  EXPECT_STREQ(out.c_str(), "<SELECT name=\"fp9\" size=\"1\">");
  select.set_field("seltype", "1");
  select.set_field("rows", "4");
  // With four rows the list moves below the caption after a line break, and the quote in the first
  // choice is escaped in both the value and the text.
  ASSERT_EQ(select.render(&out, true), 0);
  EXPECT_STREQ(out.c_str(),
               "<FONT size=\"2\">S</FONT><BR>\n<FONT size=\"2\"><SELECT name=\"fp9\" size=\"4\">\n"
               "<OPTION value=\"x&#34;y\" >x&#34;y\n<OPTION value=\"z\" selected>z\n</SELECT></FONT>");
  // Display-only output has the caption and the chosen value on one line, and none of the other
  // choices.
  select.display_only = true;
  ASSERT_EQ(select.render(&out, true), 0);
  EXPECT_STREQ(out.c_str(), "<FONT size=\"2\">S</FONT>&nbsp;<FONT size=\"2\">z</FONT>");
}

// Each fragment goes to all three kinds of part. The name "smp8" is a sample to the radio part
// alone; to the check box it is a name like any other, so that part becomes live. A tag of the
// wrong kind leaves a part not live, and parsing still returns 0. An empty name is never live.
TEST_F(ChoicePartsTest, FragmentsTellLiveFromSample) {
  const struct {
    const char* fragment;
    bool radio_live;
    bool select_live;
    bool checkbox_live;
  } cases[] = {
      {"<INPUT type=\"radio\" name=\"smp8\">", false, false, true},
      {"<INPUT type=\"radio\" name=\"fp8\">", true, false, true},
      {"<SELECT name=\"fp9\" size=\"1\">", false, true, false},
      {"<SELECT name=\"\" size=\"1\">", false, false, false},
  };
  for (const auto& c : cases) {
    FormRadioPart radio;
    FormSelectPart select;
    FormCheckboxPart box;
    for (FormPart* p : std::vector<FormPart*>{&radio, &select, &box}) {
      p->set_field("htmlparts", c.fragment);
      ASSERT_EQ(p->parse_definition(), 0);
    }
    EXPECT_EQ(radio.live, c.radio_live) << c.fragment;
    EXPECT_EQ(select.live, c.select_live) << c.fragment;
    EXPECT_EQ(box.live, c.checkbox_live) << c.fragment;
  }
  FormRadioPart viewed;
  // View mode outweighs the fragment: the tag is that of a live button, yet the part ends up
  // display-only.
  viewed.view_mode = true;
  viewed.set_field("htmlparts", "<INPUT type=\"radio\" name=\"fp8\">");
  ASSERT_EQ(viewed.parse_definition(), 0);
  EXPECT_TRUE(viewed.display_only);
}

// Stores one part of each kind, then loads and updates all three and expects the same bytes. The
// bar and the closing backslashes in the texts show that such characters are written unescaped.
TEST_F(ChoicePartsTest, KeysRoundTripByteIdentical) {
  FormCheckboxPart box;
  box.set_field("Name", "C");
  box.set_field("selval", "表|ソ");
  ASSERT_EQ(insert(box), 0);
  FormRadioPart radio;
  radio.set_field("Name", "R");
  radio.set_field("selval", "one");
  radio.set_field("selval", "two\\");
  radio.set_field("preval", "two\\");
  ASSERT_EQ(insert(radio), 0);
  FormSelectPart select;
  select.set_field("Name", "S");
  select.set_field("selval", "a");
  select.set_field("seltype", "1");
  select.set_field("rows", "3");
  // Makes the stored fragment carry the name "fp3"; the radio part, left as it is, gets "smp2".
  // Both names contain the id given on insert, so that id must be known before the fragment is
  // rendered.
  select.live = true;
  ASSERT_EQ(insert(select), 0);
  const std::string written = parts_file();
  // Each htmlparts line is the short form, and the radio part's two choices share one selval line
  // with a TAB between them.
  EXPECT_EQ(written, crlf("object 1\nhtmlparts=<INPUT type=\"checkbox\" name=\"\" value=\"#\" >\ntype=7\nName=C\n"
                          "namehide=1\nhissuchk=0\nbr=1\nselval=表|ソ\npartshide=0\nend\n"
                          "object 2\nhtmlparts=<INPUT type=\"radio\" name=\"smp2\">\ntype=8\nName=R\nnamehide=1\n"
                          "preval=two\\\nhissuchk=0\nbr=1\nselval=one\ttwo\\\npartshide=0\nend\n"
                          "object 3\nhtmlparts=<SELECT name=\"fp3\" size=\"3\">\ntype=9\nName=S\nnamehide=1\n"
                          "hissuchk=0\nbr=1\nselval=a\npartshide=0\nseltype=1\nrows=3\nend\n"));
  std::string with_unknown = written;
  // Puts a line with a key that the parts do not know in front of each type line. The updates
  // below must keep it, and in the same place.
  for (const char* at : {"type=7", "type=8", "type=9"})
    with_unknown.insert(with_unknown.find(at), "q=1\r\n");
  put("tmp/formparts", with_unknown);
  FormCheckboxPart b;
  FormRadioPart r;
  FormSelectPart s;
  ASSERT_EQ(b.load_by_id(1), 0);
  ASSERT_EQ(r.load_by_id(2), 0);
  ASSERT_EQ(s.load_by_id(3), 0);
  EXPECT_EQ(r.choice_texts(), (std::vector<std::string>{"one", "two\\"}));
  // Neither flag is stored as a field; both are read from the names in the fragments.
  EXPECT_FALSE(r.live);
  EXPECT_TRUE(s.live);
  ASSERT_EQ(update(b, 1), 0);
  ASSERT_EQ(update(r, 2), 0);
  ASSERT_EQ(update(s, 3), 0);
  EXPECT_EQ(parts_file(), with_unknown);
}

TEST_F(ChoicePartsTest, ListBoxOfOneRowReadsBackAsDropDown) {
  // Rows other than the second end as a drop-down with empty rows: a list of one row, a drop-down
  // with a stray row count, and a part with neither key.
  const struct {
    const char* keys;
    const char* seltype;
    const char* rows;
    int size;
  } cases[] = {
      {"seltype=1\nrows=1\n", "0", "", 1},
      {"seltype=1\nrows=5\n", "1", "5", 5},
      {"seltype=0\nrows=5\n", "0", "", 1},
      {"", "0", "", 1},
  };
  for (const auto& c : cases) {
    // The file is written by hand because these combinations are to be tested as read, without
    // passing through the part's own writing.
    put("tmp/formparts", crlf(std::string("object 1\ntype=9\nselval=a\n") + c.keys + "end\n"));
    FormSelectPart s;
    ASSERT_EQ(s.load_by_id(1), 0);
    EXPECT_STREQ(s.seltype.c_str(), c.seltype) << c.keys;
    EXPECT_STREQ(s.rows.c_str(), c.rows) << c.keys;
    s.display_only = false;  // no fragment was stored: it loaded display-only
    FieldValue out;
    ASSERT_EQ(s.render(&out, false), 0);
    // Only the size is looked for, as the rest of the tag is covered by the rendering test.
    EXPECT_NE(std::string(out.c_str()).find("size=\"" + std::to_string(c.size) + "\""), std::string::npos)
        << out.c_str();
  }
}

}  // namespace
}  // namespace tlv
