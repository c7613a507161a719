// A message's HTML body: the stored one as it stands, or one derived from the
// editor's layout and the plain body lines, which must come out escaped and
// inside well-formed markup.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forms/html_clean.h"
#include "forms/html_hostile_test_support.h"
#include "forms/html_peer_test_support.h"
#include "mail/mail_folder.h"
#include "page/python_peer_test_support.h"

namespace tlv {
namespace {

struct BodyCase {
  const char* name;
  const char* format;
  const char* edithtml;
  const char* body;
  const char* want;  // null: the body is null
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class MailHtmlBodyTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(MailHtmlBodyTest, BodyText) {
  const BodyCase& c = GetParam();
  MailMessage m;
  ASSERT_EQ(m.format.set(c.format), 0);
  ASSERT_EQ(m.edithtml.set(c.edithtml), 0);
  ASSERT_EQ(m.body.set(c.body), 0);
  const char* got = m.body_text();
  if (c.want == nullptr) {
    EXPECT_EQ(got, nullptr);
    EXPECT_TRUE(m.has_no_html_body());
    return;
  }
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(got), c.want);
  EXPECT_EQ(m.has_no_html_body(), *c.want == '\0');
  if (*c.want == '\0') return;
  // A body once there is kept: later changes to the layout or the lines
  // leave it as it was.
  ASSERT_EQ(m.body.set("changed"), 0);
  ASSERT_EQ(m.format.set("<DIV>other $text$</DIV>"), 0);
  const char* again = m.body_text();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::string(again), c.want);
}

const BodyCase kBodyCases[] = {
    {"StoredBodyWinsOverLayout", "<DIV>$text$</DIV>", "<B>kept</B>", "line", "<B>kept</B>"},
    {"StoredBodyIsShownCleaned", "", "<DIV onclick=\"x()\">a</DIV><script>b()</script>", "", "<DIV>a</DIV>"},
    {"NothingAtAll", "", "", "", ""},
    {"LinesWithoutLayout", "", "", "plain text", ""},
    {"OneLine", "<DIV>$text$</DIV>", "", "hello", "<DIV>hello</DIV>\n"},
    {"EscapedCharacterShownAlone", "<DIV>$text$</DIV>", "", "a\\b\\c", "<DIV>abc</DIV>\n"},
    {"DoubledBackslashShowsOne", "<DIV>$text$</DIV>", "", "a\\\\b", "<DIV>a\\b</DIV>\n"},
    {"EscapedLineFeedStaysInTheLine", "<DIV>$text$</DIV>\n<DIV>$text$</DIV>", "", "a\\\nb\nc",
     "<DIV>a<br>\nb</DIV>\n<DIV>c</DIV>\n"},
    {"MarkupInLinesIsEscaped", "<DIV>$text$</DIV>", "", "<script>&\"", "<DIV>&#60;script&#62;&#38;&#34;</DIV>\n"},
    {"LinesFillMarksInOrder", "<DIV><B>$text$</B></DIV>\n<DIV><I>$text$</I></DIV>", "", "one\ntwo",
     "<DIV><B>one</B></DIV>\n<DIV><I>two</I></DIV>\n"},
    {"BlankLineBecomesSpace", "<DIV>$text$</DIV>\n<DIV>$text$</DIV>", "", "\nafter",
     "<DIV>&nbsp;</DIV>\n<DIV>after</DIV>\n"},
    {"ScriptAndEventsLeaveTheLayout",
     "<DIV onmouseover=\"steal()\">$text$</DIV><script>alert(1)</script>", "", "x", "<DIV>x</DIV>\n"},
    {"LayoutOfOnlyScriptGivesNoBody", "<script>alert(1)</script>", "", "x", ""},
    {"ShiftJisLine", "<DIV>$text$</DIV>", "", "表示ソ", "<DIV>表示ソ</DIV>\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, MailHtmlBodyTest, ::testing::ValuesIn(kBodyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The derived body read by Python's html.parser: balanced elements, the body
// lines back as its texts, no script, event attribute or javascript: link.
TEST(MailHtmlBodyPeer, DerivedBodyParsesIntoBalancedElements) {
  MailMessage m;
  ASSERT_EQ(m.format.set("<DIV><B><I>$text$</I></B></DIV>\n"
                         "<DIV><FONT color=\"#ff0000\" onclick=\"x()\">$text$</FONT></DIV>\n"
                         "<DIV><A href=\"javascript:alert(1)\">$text$</A></DIV>\n"
                         "<DIV><A href=\"https://example.com/?a=1&amp;b=2\">$text$</A></DIV>\n"
                         "<script>document.cookie</script><DIV>$text$</DIV>"),
            0);
  const std::vector<std::string> lines = {"a<b>&c", "表|ソ\\ポ", "</DIV><script>x</script>", "link", "last"};
  std::string body;
  for (const std::string& l : lines) {
    if (!body.empty()) body += '\n';
    for (char ch : l) {
      if (ch == '\\') body += '\\';
      body += ch;
    }
  }
  ASSERT_EQ(m.body.set(body.c_str()), 0);
  const char* html = m.body_text();
  ASSERT_NE(html, nullptr);
  const std::vector<forms_test::Parsed> parsed = forms_test::read_with_python({html});
  ASSERT_EQ(parsed.size(), 1u) << html;
  const forms_test::Parsed& p = parsed[0];
  EXPECT_EQ(p.problem, "ok") << html;
  for (const std::string& l : lines) EXPECT_TRUE(p.has_text(l)) << l << " in " << html;
  for (const forms_test::Element& e : p.elements) {
    EXPECT_NE(e.tag, "script") << html;
    for (const auto& [name, value] : e.attrs) {
      EXPECT_NE(name.rfind("on", 0), 0u) << name << " in " << html;
      if (value) {
        EXPECT_EQ(value->find("javascript"), std::string::npos) << html;
      }
    }
  }
  EXPECT_TRUE(p.has_value("a", "href", "https://example.com/?a=1&b=2")) << html;
}

// A mark in the layout's attributes is no mark: a text line never becomes an
// address or a colour, and the lines keep their order in the text's marks.
TEST(MailHtmlBodyMarks, LinesFillOnlyTheTextsMarks) {
  MailMessage m;
  ASSERT_EQ(m.format.set("<DIV><A href=\"$text$\">$text$</A></DIV>\n<DIV><FONT color=\"$text$\">$text$</FONT></DIV>\n"
                         "<DIV>$text$</DIV>"),
            0);
  ASSERT_EQ(m.body.set("javascript:alert(1)\nsecond\nthird"), 0);
  const char* html = m.body_text();
  ASSERT_NE(html, nullptr);
  EXPECT_EQ(std::string(html),
            "<DIV><A href=\"&#36;text&#36;\">javascript:alert(1)</A></DIV>\n"
            "<DIV><FONT color=\"&#36;text&#36;\">second</FONT></DIV>\n<DIV>third</DIV>\n");
  EXPECT_EQ(html_find_active(html), "");
}

// The stored body is shown cleaned; the stored text stays as it came.
TEST(MailHtmlBodyMarks, StoredBodyKeepsItsBytes) {
  MailMessage m;
  const char* stored = "<B onclick=\"x()\">a</B>";
  ASSERT_EQ(m.edithtml.set(stored), 0);
  ASSERT_NE(m.body_text(), nullptr);
  EXPECT_STREQ(m.body_text(), "<B>a</B>");
  EXPECT_STREQ(m.edithtml.c_str(), stored);
}

// Hostile layouts and stored bodies (the rich-text fuzz corpus among them),
// with hostile lines: html5lib's parser
// (a browser's reading) and the tokenizer's check find nothing that runs.
TEST(MailHtmlBodyHostile, NothingRunsWhateverCameIn) {
  std::vector<std::string> outputs;
  std::vector<std::string> inputs;
  std::vector<std::string> hostile = forms_test::hostile_html();
  for (std::string& t : forms_test::fuzz_corpus()) hostile.push_back(std::string(t.c_str()));
  for (const std::string& in : hostile) {
    for (bool stored : {false, true}) {
      MailMessage m;
      ASSERT_EQ((stored ? m.edithtml : m.format).set(in.c_str()), 0);
      ASSERT_EQ(m.body.set(forms_test::hostile_lines()), 0);
      const char* html = m.body_text();
      ASSERT_NE(html, nullptr) << in;
      EXPECT_EQ(html_find_active(html), "") << in << "\n=> " << html;
      outputs.push_back(html);
      inputs.push_back(in);
    }
  }
  const std::optional<std::string> view = python_peer::run_over_fragments(
      std::string(TLV_SOURCE_DIR) + "/forms/testdata/html_browser_view.py active", outputs);
  ASSERT_TRUE(view);
  std::vector<std::string> answers;
  for (std::size_t at = 0; at < view->size();) {
    std::size_t end = view->find('\n', at);
    if (end == std::string::npos) end = view->size();
    answers.push_back(view->substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(answers.size(), outputs.size()) << *view;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    EXPECT_EQ(answers[i], "== ok") << inputs[i] << "\n=> " << outputs[i];
  }
}

}  // namespace
}  // namespace tlv
