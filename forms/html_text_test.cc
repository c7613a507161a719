#include "forms/html_text.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "cgi/cgi_test_support.h"
#include "forms/codes.h"

namespace tlv {
namespace {

const std::string kNpos = "none";

std::string at(std::size_t pos) { return pos == std::string_view::npos ? kNpos : std::to_string(pos); }

TEST(HtmlTextTest, EscapeLineAndReadLineRoundTrip) {
  const struct {
    std::string plain;
    std::string escaped;
    std::string read_back;  // what one read gives (CR is left out)
  } cases[] = {
      {"a\nb\\c", "a\\\nb\\\\c", "a\nb\\c"},
      {"x\r\ny", "x\\\ny", "x\ny"},
      {"表\\ソ|ポ", "表\\\\ソ|ポ", "表\\ソ|ポ"},  // trail bytes 0x5C and 0x7C stay single
      {"", "", ""},
      {"\\", "\\\\", "\\"},
  };
  for (const auto& c : cases) {
    std::string escaped = "old";
    htmledit_escape_line(c.plain.c_str(), escaped);
    EXPECT_EQ(escaped, c.escaped) << c.plain;
    std::string line;
    EXPECT_EQ(htmledit_read_line(escaped.c_str(), &line, false), static_cast<int>(escaped.size())) << c.plain;
    EXPECT_EQ(line, c.read_back) << c.plain;
  }
  std::string part;
  htmledit_escape_line("ab\ncd", part, 3);
  EXPECT_EQ(part, "ab\\\n");
  htmledit_escape_line(nullptr, part);
  EXPECT_EQ(part, "");
}

TEST(HtmlTextTest, ReadLineStopsAtTheUnescapedLineFeed) {
  const struct {
    const char* text;
    bool escape;
    int read;
    const char* line;
  } cases[] = {
      {"x\ny", false, 1, "x"},
      {"\nrest", false, 0, ""},
      {"<a & \"b\">", true, 9, "&#60;a &#38; &#34;b&#34;&#62;"},
      {"one\\\ntwo\nthree", true, 8, "one<br>\ntwo"},
      {"end\\", false, 4, "end"},  // a backslash as the last byte ends the line
      {"\\x\\\\", false, 4, "x\\"},
      {"\x95\\\nz", false, 2, "\x95\\"},  // the backslash is a trail byte, the LF ends the line
  };
  for (const auto& c : cases) {
    std::string line;
    EXPECT_EQ(htmledit_read_line(c.text, &line, c.escape), c.read) << c.text;
    EXPECT_EQ(line, c.line) << c.text;
  }
  std::string line;
  EXPECT_EQ(htmledit_read_line(nullptr, &line, false), kMissingArgument);
  EXPECT_EQ(htmledit_read_line("x", nullptr, false), kMissingArgument);
}

TEST(HtmlTextTest, AttributeEscapingBothWays) {
  const struct {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"a\"b&c<d>", "a&#34;b&#38;c<d>"},
      {"表\"", "表&#34;"},
      {"\x82\"", "\x82&#34;"},  // a quote after a stray lead byte is a quote to a browser
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(htmledit_escape_attr(&out, c.text), 0);
    EXPECT_EQ(out, c.escaped);
    EXPECT_EQ(htmledit_escape_attr_alloc(c.text, false).value_or("none"), c.escaped);
    EXPECT_EQ(htmledit_unescape_attr(&out, c.escaped), 0);
    EXPECT_EQ(out, c.text);
  }
  const struct {
    const char* text;
    const char* plain;
  } unescapes[] = {
      {"&amp;&quot;&#38;&#34;", "&\"&\""},
      {"&AMP;&Quot;", "&AMP;&Quot;"},  // exact case only
      {"&lt;&#60;", "&lt;&#60;"},      // only the two the escaper writes
      {"&", "&"},
      {"&#3", "&#3"},
  };
  for (const auto& c : unescapes) {
    EXPECT_EQ(htmledit_unescape_attr_alloc(c.text).value_or("none"), c.plain) << c.text;
  }
  EXPECT_FALSE(htmledit_escape_attr_alloc(nullptr, false));
  EXPECT_FALSE(htmledit_unescape_attr_alloc(nullptr));
  EXPECT_FALSE(htmledit_unescape_attr_alloc(""));
}

class HtmlTextPageTest : public cgitest::CgiTest {};

TEST_F(HtmlTextPageTest, WithoutBufferTheResultGoesToThePage) {
  EXPECT_EQ(htmledit_escape_attr(nullptr, "\"&"), 0);
  EXPECT_FALSE(htmledit_escape_attr_alloc("a\"", true));
  EXPECT_EQ(htmledit_unescape_attr(nullptr, "&#34;"), 0);
  EXPECT_EQ(htmledit_fill_template("x\ny", "<P>$text$</P>", true, nullptr), 0);
  EXPECT_EQ(take_output(), "&#34;&#38;a&#34;\"<P>x</P>y");
}

TEST(HtmlTextTest, VisibleText) {
  EXPECT_FALSE(has_visible_text(nullptr));
  EXPECT_FALSE(has_visible_text(""));
  EXPECT_FALSE(has_visible_text(" \t\r\n"));
  EXPECT_TRUE(has_visible_text(" x "));
  EXPECT_TRUE(has_visible_text("\x81\x40"));  // a full-width blank is a character
}

TEST(HtmlTextTest, TagEnd) {
  const struct {
    std::string text;
    std::string end;
  } cases[] = {
      {"<A href=\"a>b\">x", "13"},
      {"<B>x>", "2"},
      {"A href='a>b' title=\"c>d\">", "24"},
      {"<A href = \"x>y\">", "15"},
      {"<A href=x>y\">", "9"},       // an unquoted value does not hide ">"
      {"<A b=x\"y >", "9"},          // a quote inside an unquoted value opens nothing
      {"<A title=\"open>more>", "19"},  // the quote stays open: its last ">"
      {"<A title=\"open", kNpos},
      {"<A b", kNpos},
      {"", kNpos},
      {"<A t=\"\x95\">\">", "8"},    // a lead byte takes no quote with it, as in a browser
      {"<A\fb=x>", "6"},           // a form feed is white space
      {"<!-- a -- b --!>c>", "15"},  // a comment ends where a browser ends it
      {"<!DOCTYPE x \">\" y>", "13"},  // a doctype at its first ">"
      {"<A \x95", kNpos},           // a lead byte at the end
  };
  for (const auto& c : cases) EXPECT_EQ(at(html_tag_end(c.text)), c.end) << c.text;
}

TEST(HtmlTextTest, CommentEnd) {
  const struct {
    std::string text;
    std::string end;
  } cases[] = {
      {"<!-- a > b -->", "13"},
      {"<!-- x -->rest>", "9"},
      {"<!-- x --", kNpos},
      {"<!-- never closed >", "18"},  // the last byte is ">"
      {"<!-- a ->", "8"},
      {"<!---->", "6"},
      {"<!-- a >-->", "10"},
      {">-->", "3"},
      {"-->", "2"},  // nothing before the "-->", but the text ends with ">"
      {"", kNpos},
  };
  for (const auto& c : cases) EXPECT_EQ(at(html_comment_end(c.text)), c.end) << c.text;
}

TEST(HtmlTextTest, TagAttribute) {
  const struct {
    std::string text;
    std::string name;
    std::string value;  // "none": *out unchanged
  } cases[] = {
      {"size=3 color=\"#FF0000\"", "color", "#FF0000"},
      {"size=3 color=\"#FF0000\"", "COLOR", "#FF0000"},
      {"size=3 color=\"#FF0000\"", "size", "3"},
      {"size=3 color=\"#FF0000\"", "align", kNpos},
      {"sizex=4 size=5", "size", "4"},            // names compare as prefixes
      {"name = 'a b' value=\"\"", "name", "a b"},
      {"name=\"\" value=x", "name", ""},
      {"value=\"open end", "value", "\"open"},    // an unclosed quote runs to the blank, quote kept
      {"title=\"x=y\" alt=z", "alt", "z"},
      {"a=\"\x95\"\" b=2", "b", "2"},            // the quote after 0x95 closes the value
      {"a=\"\x95\" b=2", "b", "2"},
      {"value=\"表\" name=\"fp1\"", "name", "fp1"},
      {"readonly", "readonly", kNpos},           // no "=": no attribute
      {"type=\"text\" readonly value=\"v\"", "value", "v"},  // an attribute without value ends at the blank
      {"x\fsrc=y", "src", "y"},                 // a form feed separates attributes
      {"x=", "x", ""},
  };
  for (const auto& c : cases) {
    std::optional<std::string> out;
    EXPECT_EQ(html_tag_attr(c.text, c.name, &out), 0);
    EXPECT_EQ(out.value_or(kNpos), c.value) << c.text << " / " << c.name;
  }
  std::optional<std::string> out = "kept";
  EXPECT_EQ(html_tag_attr("", "a", &out), 0);
  EXPECT_EQ(html_tag_attr("a=1", "", &out), 0);
  EXPECT_EQ(out.value_or(""), "kept");
  EXPECT_EQ(html_tag_attr("a=1", "a", nullptr), 0);
}

TEST(HtmlTextTest, TextRun) {
  const struct {
    const char* text;
    const char* plain;  // null: none
  } cases[] = {
      {"  a &lt;b&gt;\r\n c&amp;&nbsp;  ", "a <b>  c& "},
      {"&#60;&#62;&#38;&#34;&quot;", "<>&\"\""},
      {" \t\r\n", nullptr},
      {"", nullptr},
      {nullptr, nullptr},
      {"表\n", "表"},
  };
  for (const auto& c : cases) {
    std::optional<std::string> out = "old";
    EXPECT_EQ(html_text_run(c.text, &out), 0);
    if (c.plain) {
      EXPECT_EQ(out.value_or("none"), c.plain) << c.text;
    } else {
      EXPECT_FALSE(out) << (c.text ? c.text : "null");
    }
  }
  EXPECT_EQ(html_text_run("x", nullptr), kMissingArgument);
}

TEST(HtmlTextTest, FillTemplate) {
  const struct {
    const char* lines;
    const char* tmpl;
    bool escaped;
    const char* result;  // null: none
  } cases[] = {
      {"a\n\nc", "$text$<BR>$text$<BR>$text$", true, "a<BR>&nbsp;<BR>c"},
      {"a", "$text$<BR>$text$<BR>$text$", true, "a<BR>$text$<BR>$text$"},
      {"a\nb", "<P>T</P>", true, "<P>T</P>ab"},
      {"a\nb\n", "[$text$][$text$][$text$]", true, "[a][b][$text$]"},
      {"a\nb\n", "[$text$]", true, "[a]b"},  // the closing LF adds no line
      {"<x>\\\ny", "<BR><BR>[$text$]", true, "[&#60;x&#62;<br>\ny]"},
      {"<x>\ny", "[$text$][$text$]", false, "[&#60;x&#62;<br>\ny][$text$]"},
      {"  ", "[$text$]", true, "[&nbsp;]"},
      {"", "", true, nullptr},
      {nullptr, "<BR>", true, nullptr},
      {"", "[$text$]", true, "[&nbsp;]"},
      {"a", "[$TEXT$]", true, "[$TEXT$]a"},
      {"a", "", true, "a"},
  };
  for (const auto& c : cases) {
    std::optional<std::string> out = "old";
    EXPECT_EQ(htmledit_fill_template(c.lines, c.tmpl, c.escaped, &out), 0) << c.tmpl;
    if (c.result) {
      EXPECT_EQ(out.value_or("none"), c.result) << c.tmpl << " / " << (c.lines ? c.lines : "null");
    } else {
      EXPECT_FALSE(out) << c.tmpl;
    }
  }
}

}  // namespace
}  // namespace tlv
