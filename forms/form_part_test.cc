/*
 * Tests the base part alone, with no type class involved. Tests of storage put a file text under
 * tmp/formparts, load, change, write or remove a part, and compare the whole file, so an unwanted
 * change to another key or record fails too; the others set keys in memory and read the fields or
 * returned texts. Expected files are written with "\n" and pass through crlf because records are
 * stored with CR LF line ends.
 */
#include "forms/form_part.h"

#include <string>

#include <gtest/gtest.h>

#include "forms/codes.h"
#include "forms/forms_test_support.h"
#include "forms/label_part.h"
#include "store/data_file.h"
#include "store/field_table_test_support.h"

namespace tlv {
namespace {

using forms_test::crlf;

class FormPartTest : public forms_test::FormsTest {};

TEST_F(FormPartTest, NewPartHoldsTheResetValuesAndStoresALineBreak) {
  FormPart part;
  EXPECT_STREQ(part.br.c_str(), "1");
  EXPECT_STREQ(part.namehide.c_str(), "1");
  EXPECT_STREQ(part.hissuchk.c_str(), "0");
  EXPECT_STREQ(part.inskind.c_str(), "0");
  EXPECT_TRUE(part.type.is_empty());
  EXPECT_TRUE(part.check_on_build);
  EXPECT_FALSE(part.live || part.display_only || part.view_mode || part.hidden_list);
  ASSERT_EQ(part.set_field("Name", "caption"), 0);
  ASSERT_EQ(insert(part), 0);
  // The empty type, htmlparts, preval and selval leave no line at all, and neither does inskind,
  // although it holds "0".
  EXPECT_EQ(parts_file(), crlf("object 1\nName=caption\nnamehide=1\nhissuchk=0\nbr=1\npartshide=0\nend\n"));
}

TEST_F(FormPartTest, KeysValidateByTheirFields) {
  const struct {
    const char* key;
    const char* text;
    int code;
    const char* after;
  } cases[] = {
      {"type", "11", 0, "11"},     {"TYPE", "12", kNotAllowed, ""},    {"namehide", "2", kNotAllowed, "0"},
      {"NameHide", "0", 0, "0"},   {"hissuchk", "2", kNotAllowed, "0"}, {"hissuchk", "", 0, "0"},
      {"br", "checked", 0, "1"},   {"br", "yes", kNotAllowed, "1"},    {"partshide", "1", 0, "1"},
      {"inskind", "2", 0, "2"},    {"inskind", "4", kNotAllowed, "0"}, {"selval", "a\tb", 0, "a\tb"},
      {"preval", "any", 0, "any"}, {"htmlparts", "<B>", 0, "<B>"}, {"name", "N", 0, "N"},
  };
  // A fresh part per case keeps an earlier key from hiding a failure. Refused text does not leave
  // the field as it was: namehide starts at "1" and ends at "0" after "2" is refused, and type
  // ends empty.
  for (const auto& c : cases) {
    FormPart part;
    EXPECT_EQ(part.set_field(c.key, c.text), c.code) << c.key << "=" << c.text;
    FieldValue* f = field_table_test::field_named(c.key, {{"type", &part.type},
                                                         {"namehide", &part.namehide},
                                                         {"hissuchk", &part.hissuchk},
                                                         {"br", &part.br},
                                                         {"partshide", &part.partshide},
                                                         {"inskind", &part.inskind},
                                                         {"selval", &part.selval},
                                                         {"preval", &part.preval},
                                                         {"htmlparts", &part.htmlparts},
                                                         {"name", &part.Name}});
    ASSERT_NE(f, nullptr) << c.key;
    EXPECT_STREQ(f->c_str(), c.after) << c.key << "=" << c.text;
  }
  FormPart part;
  EXPECT_EQ(part.set_field("unknown", "1"), kUnknownKey);
}

// The layout kind has no key in the file; it travels as br. Kind "2" is written as br=0 and comes
// back as "2", while br=1 comes back as "1".
TEST_F(FormPartTest, LineBreakFollowsTheLayoutKind) {
  FormPart part;
  part.set_field("Name", "x");
  part.set_field("inskind", "2");
  ASSERT_EQ(insert(part), 0);
  EXPECT_NE(parts_file().find("br=0\r\n"), std::string::npos);
  FormPart back;
  ASSERT_EQ(back.load_by_id(1), 0);
  EXPECT_STREQ(back.br.c_str(), "0");
  EXPECT_STREQ(back.inskind.c_str(), "2");

  put("tmp/formparts", crlf("object 1\nbr=1\nend\n"));
  ASSERT_EQ(back.load_by_id(1), 0);
  EXPECT_STREQ(back.inskind.c_str(), "1");
}

TEST_F(FormPartTest, SetBrWritesOnlyTheBreak) {
  const std::string before = crlf("object 1\nName=keep\nother=1\nbr=0\nend\n");
  put("tmp/formparts", before);
  FormPart part;
  // Kind "2" would store br=0 in a full write, and this part has no Name. That br=1 and Name=keep
  // are found afterwards shows that neither the kind nor the empty fields reached the record.
  part.set_field("inskind", "2");
  ASSERT_EQ(part.set_br(true), 0);
  ASSERT_EQ(update(part, 1), 0);
  EXPECT_EQ(parts_file(), crlf("object 1\nName=keep\nother=1\nbr=1\nend\n"));
}

// Known keys must stay at their places between unknown ones. The two-byte sequences end in 5C, the
// backslash byte, and stand beside a bar, a quote and markup characters, so escaping on the way in
// or out would show.
TEST_F(FormPartTest, KeysRoundTripByteIdenticalWithUnknownKeysKept) {
  const std::string file = crlf(
      "object 4\nhtmlparts=<B>\ntype=1\nName=\x95\x5C|\"<&>\nnamehide=0\nlater=kept\npreval=v\nhissuchk=1\n"
      "br=1\nselval=a\tb\npartshide=1\nextra=\x83\x5C\nend\n");
  put("tmp/formparts", file);
  FormPart part;
  ASSERT_EQ(part.load_by_id(4), 0);
  EXPECT_STREQ(part.Name.c_str(), "\x95\x5C|\"<&>");
  // The base writes an empty fragment: only the type classes write markup.
  part.check_on_build = false;
  ASSERT_EQ(update(part, 4), 0);
  EXPECT_EQ(parts_file(), crlf("object 4\ntype=1\nName=\x95\x5C|\"<&>\nnamehide=0\nlater=kept\npreval=v\n"
                               "hissuchk=1\nbr=1\nselval=a\tb\npartshide=1\nextra=\x83\x5C\nend\n"));
}

// A new part has namehide "1", so its caption stays empty until show_hidden_name or namehide "0"
// releases it. The required check fails only when hissuchk, display_only and an empty preval come
// together.
TEST_F(FormPartTest, DisplayTextAndRequiredCheck) {
  FormPart part;
  part.set_field("Name", "caption");
  EXPECT_STREQ(part.display_text(), "");
  part.show_hidden_name = true;
  EXPECT_STREQ(part.display_text(), "caption");
  part.show_hidden_name = false;
  part.set_field("namehide", "0");
  EXPECT_STREQ(part.display_text(), "caption");

  part.set_field("hissuchk", "1");
  EXPECT_EQ(part.check(), 0);  // only a display-only part is checked
  part.display_only = true;
  EXPECT_EQ(part.check(), kRequiredEmpty);
  part.set_field("preval", "v");
  EXPECT_EQ(part.check(), 0);
}

TEST_F(FormPartTest, PostedFieldMustBeThePartsOwnName) {
  FormPart part;
  part.set_id(3);
  // Unlike field keys, posted names match by exact case and over their full length: "fp33" begins
  // with "fp3" but belongs to another part.
  EXPECT_EQ(part.set_value_from_form("FP3", "x"), kUnknownKey);
  EXPECT_EQ(part.set_value_from_form("fp33", "x"), kUnknownKey);
  EXPECT_TRUE(part.preval.is_empty());
  EXPECT_EQ(part.set_value_from_form("fp3", "x"), 0);
  EXPECT_STREQ(part.preval.c_str(), "x");
  FormPart first;
  EXPECT_EQ(first.set_value_from_form("fp", "y"), 0);  // id 0: the name its input carries
  EXPECT_STREQ(first.preval.c_str(), "y");
}

// Closing tags, a comment, a lone "<" and a tag cut off before its ">" are not opening tags to the
// parse. Nothing then marks the part as an input, so it ends display-only, and broken markup is no
// error.
TEST_F(FormPartTest, FragmentsWithoutOpeningTagsParseDisplayOnly) {
  for (const char* fragment : {"</B></FONT>", "text <", "<", "<B", "", "<!-- c --> x </I>"}) {
    FormPart part;
    part.set_field("htmlparts", fragment);
    EXPECT_EQ(part.parse_definition(), 0) << fragment;
    EXPECT_TRUE(part.display_only) << fragment;
  }
}

// Owner "0" counts as no owner, like the empty one: the path gets no user directory.
TEST_F(FormPartTest, PathsOfThePartFile) {
  const struct {
    bool hidden;
    const char* owner;
    const char* suffix;
    const char* path;
  } cases[] = {
      {false, "", "", "tmp/formparts"},
      {true, "", "", "tmp/formpartshide"},
      {false, "12", "", "user/12/tmp/formparts"},
      {true, "0", "a1", "tmp/formpartshide.a1"},
  };
  for (const auto& c : cases) {
    FormPart part;
    part.hidden_list = c.hidden;
    part.owner_user.set(c.owner);
    ASSERT_EQ(part.set_file_suffix(c.suffix), 0);
    std::string path;
    EXPECT_EQ(part.path(path), 0);
    EXPECT_EQ(path, c.path);
  }
  // 128 bytes, one over the longest suffix allowed.
  FormPart part;
  EXPECT_EQ(part.set_file_suffix(std::string(128, 'x').c_str()), kTooLong);
}

// Only the record right after the removed one may take the break: in the first case part 2 goes
// from br=0 to br=1, while part 3 keeps br=0.
TEST_F(FormPartTest, RemovePassesTheLineBreakOn) {
  const struct {
    const char* file;
    int id;
    const char* after;
  } cases[] = {
      // The removed part ended its line; the next one did not: it now does.
      {"object 1\nbr=1\nend\nobject 2\nName=b\nbr=0\nx=1\nend\nobject 3\nbr=0\nend\n", 1,
       "object 2\nName=b\nbr=1\nx=1\nend\nobject 3\nbr=0\nend\n"},
      // The removed part had no break: nothing passes.
      {"object 1\nbr=0\nend\nobject 2\nbr=0\nend\n", 1, "object 2\nbr=0\nend\n"},
      // The last record: no other record changes.
      {"object 1\nbr=0\nend\nobject 2\nbr=1\nend\n", 2, "object 1\nbr=0\nend\n"},
      {"object 1\nbr=1\nend\nobject 2\nbr=1\nend\n", 1, "object 2\nbr=1\nend\n"},
  };
  for (const auto& c : cases) {
    put("tmp/formparts", crlf(c.file));
    FormPart part;
    EXPECT_EQ(part.remove(c.id), 0) << c.file;
    EXPECT_EQ(parts_file(), crlf(c.after)) << c.file;
  }
  // The last case left only record 2 in the file, so id 9 is not found.
  FormPart part;
  EXPECT_EQ(part.remove(9), kMissing);
}

// Dropping part 1 and giving part 2 its break are one change: when the write fails, part 1 must
// still be there and part 2 must still have br=0.
TEST_F(FormPartTest, RemoveLeavesTheFileAsItWasWhenTheRewriteFails) {
  const std::string before = crlf("object 1\nbr=1\nend\nobject 2\nbr=0\nend\n");
  put("tmp/formparts", before);
  platform::testing::fail_nth(platform::testing::Op::Write, 1);
  FormPart part;
  EXPECT_NE(part.remove(1), 0);
  platform::testing::reset_all();
  EXPECT_EQ(parts_file(), before);
}

TEST_F(FormPartTest, SummaryAndCaches) {
  FormPart part;
  part.set_field("Name", "cap");
  part.set_field("namehide", "0");
  part.set_field("preval", "val");
  // Not an exact count: append_summary adds "cap val ", which is 8 bytes.
  EXPECT_EQ(part.summary_length(), 10u);
  std::string s = ">";
  EXPECT_EQ(part.append_summary(s), 0);
  EXPECT_EQ(s, ">cap val ");
  // The summary calls above have already made the value text, so a new preval does not show in it.
  // Only clear_value empties that cache along with the value.
  part.set_field("preval", "changed");
  EXPECT_STREQ(part.value_text(), "val");  // made on first use, kept
  EXPECT_EQ(part.clear_value(), 0);
  EXPECT_STREQ(part.value_text(), "");
  EXPECT_STREQ(part.cached_html(), "");
}

}  // namespace
}  // namespace tlv
