/*
 * Checks HtmlEditLine in both directions: fields set by key come out as a template, and tags or
 * text come back as fields. The storage tests write records to tmp/htmledit and load them by id
 * into a new object, so the values they compare have been through the file. Ids count from 1 in
 * the order the records were added, and the expected ids rely on that. The line limit and the
 * platform call hook outlive a single line object, so the tests that set them also put them back.
 */
#include "forms/html_edit_line.h"

#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "forms/codes.h"
#include "forms/forms_test_support.h"
#include "platform/platform.h"
#include "store/data_store.h"

namespace tlv {
namespace {

using forms_test::crlf;

class HtmlEditLineTest : public forms_test::FormsTest {
 protected:
  // The raw bytes of the file, under the path a line has without owner and suffix.
  std::string editor_file() const { return get("tmp/htmledit"); }
};

TEST_F(HtmlEditLineTest, RendersItsTemplate) {
  struct Case {
    const char* arrange;
    const char* bold;
    const char* url;
    const char* urlflg;
    const char* html;
  };
  // Alignment other than left adds an outer DIV, and the link sits innermost, right around the
  // mark. In the second case the address's & and quotes become &#38; and &#34;, so the quotes
  // can't end the href. The fourth has an address but urlflg "0", the fifth a refused scheme; both
  // come out as plain text without A.
  const Case cases[] = {
      {"left", "0", "http://", "0", "<FONT size=\"3\" color=\"#000000\">$text$</FONT>"},
      {"center", "1", "http://x.example/?a=1&b=\"2\"", "1",
       "<DIV align=\"center\"><FONT size=\"3\" color=\"#000000\"><B><A href=\"http://x.example/?a=1&#38;b=&#34;2&#34;\" "
       "target=\"new\">$text$</A></B></FONT></DIV>"},
      {"right", "0", "mailto:a@b", "1",
       "<DIV align=\"right\"><FONT size=\"3\" color=\"#000000\"><A href=\"mailto:a@b\">$text$</A></FONT></DIV>"},
      {"left", "0", "https://s.example/", "0", "<FONT size=\"3\" color=\"#000000\">$text$</FONT>"},
      {"left", "0", "javascript:alert(1)", "1", "<FONT size=\"3\" color=\"#000000\">$text$</FONT>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    HtmlEditLine line;
    ASSERT_EQ(line.set_field("arrange", c.arrange), 0);
    ASSERT_EQ(line.set_field("bold", c.bold), 0);
    ASSERT_EQ(line.set_field("URL", c.url), 0);
    ASSERT_EQ(line.set_field("urlFlg", c.urlflg), 0);
    EXPECT_STREQ(line.cached_html(), c.html);
  }
}

TEST_F(HtmlEditLineTest, LinkAddressesByScheme) {
  struct Case {
    const char* href;
    bool kept;
  };
  // A colon ends a scheme only when no slash or question mark stands before it: "/a/b:c" and
  // "?q=a:b" are kept as addresses without a scheme. Letter case, a leading blank and a tab inside
  // the name don't hide a scheme, so " java\tscript:x" is refused like "javascript:x()".
  const Case cases[] = {
      {"http://a/", true},     {"HTTPS://a/", true},        {"mailto:x@y", true},    {"ftp://f/", true},
      {"page.html", true},     {"/a/b:c", true},            {"?q=a:b", true},        {"javascript:x()", false},
      {"JavaScript:x", false}, {" java\tscript:x", false},  {"data:text/html,x", false}, {"vbscript:x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.href);
    EXPECT_EQ(htmledit_link_allowed(c.href), c.kept);
    HtmlEditLine line;
    const std::string tag = std::string("a href=\"") + c.href + "\"";
    ASSERT_EQ(line.tag_handler(tag.c_str()), 0);
    // A refused address leaves the new line as it was, without address and with the flag off,
    // although tag_handler still returns 0.
    EXPECT_STREQ(line.Url.c_str(), c.kept ? c.href : "");
    EXPECT_STREQ(line.urlflg.c_str(), c.kept ? "1" : "0");
  }
  // One line takes three tags in turn. A without href switches the flag on and leaves Url empty,
  // SPAN is an unknown key, and character references in an href are decoded before it is stored:
  // a&#38;b&quot;c becomes a&b"c.
  HtmlEditLine line;
  ASSERT_EQ(line.tag_handler("A name=\"x\""), 0);
  EXPECT_STREQ(line.Url.c_str(), "");
  EXPECT_STREQ(line.urlflg.c_str(), "1");
  EXPECT_EQ(line.tag_handler("SPAN"), kUnknownKey);
  ASSERT_EQ(line.tag_handler("A href=\"a&#38;b&quot;c\""), 0);
  EXPECT_STREQ(line.Url.c_str(), "a&b\"c");
}

TEST_F(HtmlEditLineTest, ClosingTagsSwitchFormattingOff) {
  HtmlEditLine line;
  // Parsing these opening tags first gives the fields values that differ from their defaults;
  // otherwise the closing tags below would have nothing to undo.
  line.htmlparts.set("<FONT size=\"5\" color=\"red\"><B><I><U><A href=\"x\"><DIV align=\"center\">");
  ASSERT_EQ(line.parse_html(), 0);
  ASSERT_STREQ(line.fsize.c_str(), "5");
  ASSERT_STREQ(line.arrange.c_str(), "center");
  struct Case {
    const char* closing;
    const FieldValue* field;
    const char* after;
  };
  const Case cases[] = {{"</strong>", &line.bold, "0"},   {"</EM>", &line.italic, "0"},  {"</u>", &line.underline, "0"},
                        {"</A>", &line.urlflg, "0"},      {"</A>", &line.Url, ""},       {"</DIV>", &line.arrange, "left"},
                        {"</FONT>", &line.fsize, "3"},    {"</FONT>", &line.fcolor, "#000000"}};
  // The cases share one line and run in order. </A> and </FONT> come twice because each resets two
  // fields; the second round also shows that closing something already closed changes nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.closing);
    line.htmlparts.set(c.closing);
    ASSERT_EQ(line.apply_closing_tags(), 0);
    EXPECT_STREQ(c.field->c_str(), c.after);
  }
  HtmlEditLine other;
  other.bold.set("1");
  // An unknown name is no error here, unlike in tag_handler, and leaves the formatting alone.
  EXPECT_EQ(other.close_tag("SPAN"), 0);
  EXPECT_STREQ(other.bold.c_str(), "1");
}

TEST_F(HtmlEditLineTest, WritesInskindAndReadsItBack) {
  struct Case {
    const char* inskind;
    const char* arrange;
    const char* written;
  };
  // What is written can differ from what was set: "0" becomes "1", and "2" survives only with left
  // alignment. A centred line is written as "1" because its DIV starts a new line in any case.
  const Case cases[] = {{"0", "left", "1"}, {"2", "left", "2"}, {"2", "center", "1"}, {"1", "right", "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.inskind) + c.arrange);
    // Each case needs an empty file, or its record would not be number 1 in load_by_id below.
    std::filesystem::remove(data("tmp/htmledit"));
    HtmlEditLine line;
    line.set_field("Name", "x");
    line.set_field("inskind", c.inskind);
    line.set_field("arrange", c.arrange);
    line.set_field("Url", "page.html");
    line.set_field("urlflg", "1");
    ASSERT_EQ(insert(line), 0);
    // The line end belongs to the search, so a longer value beginning with the same digit would
    // not match.
    EXPECT_NE(editor_file().find(std::string("inskind=") + c.written + "\r\n"), std::string::npos) << editor_file();
    HtmlEditLine back;
    ASSERT_EQ(back.load_by_id(1), 0);
    EXPECT_STREQ(back.inskind.c_str(), c.written);
    EXPECT_STREQ(back.arrange.c_str(), c.arrange);
    EXPECT_STREQ(back.Url.c_str(), "page.html");
    EXPECT_STREQ(back.urlflg.c_str(), "1");
    EXPECT_STREQ(back.Name.c_str(), "x");
  }
}

TEST_F(HtmlEditLineTest, EditorFileByOwnerAndSuffix) {
  HtmlEditLine line;
  std::string path;
  line.path(path);
  EXPECT_EQ(path, "tmp/htmledit");
  line.owner_user.set("12");
  line.set_file_suffix("m3");
  line.path(path);
  EXPECT_EQ(path, "user/12/tmp/htmledit.m3");
}

TEST_F(HtmlEditLineTest, LoadLinesStoresOneRecordPerLine) {
  HtmlEditLine line;
  EXPECT_EQ(line.load_lines(nullptr, ""), kMissingArgument);
  // The text holds two backslashes before the newline; escaped text doubles them, so the first
  // line is a single "a\". The newline separates the lines, and the last one needs none. BR in a
  // tag line gives inskind "1", its absence "2".
  ASSERT_EQ(line.load_lines("a\\\\\nb", "<BR><B>$text$</B>\n<I>$text$</I>"), 0);
  HtmlEditLine first;
  ASSERT_EQ(first.load_by_id(1), 0);
  EXPECT_STREQ(first.Name.c_str(), "a\\");
  EXPECT_STREQ(first.inskind.c_str(), "1");
  EXPECT_STREQ(first.bold.c_str(), "1");
  HtmlEditLine second;
  ASSERT_EQ(second.load_by_id(2), 0);
  EXPECT_STREQ(second.Name.c_str(), "b");
  EXPECT_STREQ(second.inskind.c_str(), "2");
  EXPECT_STREQ(second.italic.c_str(), "1");
  // The B of the first tag line must not carry over into the second record.
  EXPECT_STREQ(second.bold.c_str(), "0");
}

// n lines of text with their tag lines, every other one starting a line.
std::pair<std::string, std::string> numbered_lines(int n) {
  std::string text;
  std::string tags;
  // Each line ends in a newline, the last one too. That must not count as a further empty line:
  // five lines are later loaded under a limit of five.
  for (int i = 0; i < n; ++i) {
    text += "line " + std::to_string(i) + "\n";
    tags += i % 2 ? "<I>$text$</I>\n" : "<BR><B>$text$</B>\n";
  }
  return {text, tags};
}

TEST_F(HtmlEditLineTest, LoadLinesAddsToWhatTheFileHolds) {
  HtmlEditLine line;
  ASSERT_EQ(line.load_lines("a\nb", "<BR>$text$\n$text$"), 0);
  ASSERT_EQ(line.load_lines("c", "<BR>$text$"), 0);
  HtmlEditLine third;
  ASSERT_EQ(third.load_by_id(3), 0);
  EXPECT_STREQ(third.Name.c_str(), "c");
}

// All lines go in one change of the file: beyond the limit, or on any
// failure, the file stays as it was.
TEST_F(HtmlEditLineTest, LoadLinesBeyondTheLimitChangesNothing) {
  HtmlEditLine line;
  ASSERT_EQ(line.load_lines("a\nb", "<BR>$text$\n$text$"), 0);
  const std::string before = editor_file();
  htmledit_set_max_lines(5);
  const auto [text, tags] = numbered_lines(6);
  EXPECT_EQ(line.load_lines(text.c_str(), tags.c_str()), kTooManyLines);
  const auto [five, five_tags] = numbered_lines(5);
  EXPECT_EQ(editor_file(), before);
  EXPECT_EQ(line.load_lines(five.c_str(), five_tags.c_str()), 0);
  // The limit holds for the whole process; left at 5, it would make the later load of 1,000 lines
  // fail.
  htmledit_set_max_lines(0);
  HtmlEditLine last;
  ASSERT_EQ(last.load_by_id(7), 0);
  EXPECT_STREQ(last.Name.c_str(), "line 4");
}

// The file is opened and written once for all lines (a store per line read
// the whole file again for each): the opens stay as they are however many
// lines come, and the calls grow no faster than the lines.
TEST_F(HtmlEditLineTest, LoadLinesCostGrowsWithTheLines) {
  using platform::testing::Op;
  auto calls = [&](int n) {
    const auto [text, tags] = numbered_lines(n);
    // Both runs start without a file, so the counts depend on n alone and not on records left by
    // the run before.
    std::remove(data("tmp/htmledit").c_str());
    std::map<Op, int> seen;
    platform::testing::set_call_hook([&](Op op) { ++seen[op]; });
    HtmlEditLine line;
    EXPECT_EQ(line.load_lines(text.c_str(), tags.c_str()), 0);
    // The hook refers to the local map, so it has to go before the map does.
    platform::testing::set_call_hook(nullptr);
    return seen;
  };
  auto total = [](const std::map<Op, int>& seen) {
    int sum = 0;
    for (const auto& [op, n] : seen) sum += n;
    return sum;
  };
  const std::map<Op, int> small = calls(1000);
  const std::map<Op, int> large = calls(8000);
  // Without this, at() below would throw if no open had been counted, and a hook that sees nothing
  // would go unnoticed.
  ASSERT_GT(small.count(Op::Open), 0u);
  EXPECT_EQ(large.at(Op::Open), small.at(Op::Open));
  EXPECT_LE(total(large), 8 * total(small)) << total(small) << " calls for 1,000 lines, " << total(large)
                                            << " for 8,000";
  HtmlEditLine last;
  ASSERT_EQ(last.load_by_id(8000), 0);
  EXPECT_STREQ(last.Name.c_str(), "line 7999");
}

TEST_F(HtmlEditLineTest, CopyValuesTakesFormattingAndLink) {
  HtmlEditLine from;
  from.set_field("Name", "t");
  from.set_field("fsize", "5");
  from.set_field("italic", "1");
  from.set_field("arrange", "right");
  from.set_field("Url", "ftp://f/");
  from.set_field("urlflg", "1");
  from.set_field("inskind", "2");
  HtmlEditLine to;
  ASSERT_EQ(to.copy_values(from), 0);
  // Dropping htmlparts on both sides makes the templates come from the fields, so a template held
  // from earlier can't hide a field that was not copied.
  to.htmlparts.reset();
  from.htmlparts.reset();
  EXPECT_STREQ(to.cached_html(), from.cached_html());
  EXPECT_STREQ(to.Name.c_str(), "t");
  EXPECT_STREQ(to.inskind.c_str(), "2");
}

}  // namespace
}  // namespace tlv
