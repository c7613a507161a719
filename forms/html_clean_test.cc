// The tokenizer against html5lib's, and what the editor makes of hostile
// markup as html5lib's parser (a browser's reading) and the tokenizer's own
// check see it.
#include "forms/html_clean.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forms/forms_test_support.h"
#include "forms/html_edit_document.h"
#include "forms/html_hostile_test_support.h"
#include "forms/html_text.h"
#include "forms/html_tokenizer.h"
#include "page/python_peer_test_support.h"

namespace tlv {
namespace {

// The build supplies TLV_SOURCE_DIR, so the script is found whatever directory the test runs in.
const std::string kView = std::string(TLV_SOURCE_DIR) + "/forms/testdata/html_browser_view.py";

// html_browser_view.py's answer per file, "ok" or what it found.
std::vector<std::string> browser_view(const std::string& mode, const std::vector<std::string>& files) {
  // No output at all gives an empty list, which the callers catch by comparing the number of
  // answers with the number of inputs.
  const std::optional<std::string> out = python_peer::run_over_fragments(kView + " " + mode, files);
  std::vector<std::string> answers;
  if (!out) return answers;
  for (std::size_t at = 0; at < out->size();) {
    std::size_t end = out->find('\n', at);
    if (end == std::string::npos) end = out->size();
    const std::string line = out->substr(at, end - at);
    // An answer line starts with "== ", three characters that are cut off: "== ok" gives "ok". A
    // line without them, such as an error message, is kept with a mark in front, so it can never
    // pass for "ok".
    answers.push_back(line.rfind("== ", 0) == 0 ? line.substr(3) : "checker: " + line);
    at = end + 1;
  }
  return answers;
}

// Texts made of the pieces a tokenizer trips over, the same every run.
std::vector<std::string> generated_html(int count, unsigned seed) {
  // Whole tags and references stand beside halves of them, so that joins make new ones. The bytes
  // from 0x81 up are Shift_JIS lead bytes, alone or with their trail byte, to land before quotes
  // and angle brackets.
  static const char* const kPieces[] = {
      "<", ">", "/", "=", "\"", "'", " ", "\f", "\t", "\n", "\r", "a", "B", "img", "script", "style", "textarea",
      "title", "src", "onerror", "x", "<!--", "-->", "--!>", "--", "-", "<!", "<?", "</", "&", "&#106;", "&amp",
      "\x81", "\x82\xa0", "\xe0", "\x9f", "`", "$text$", "<svg>", "</script>", "<script>", "<!--<script>",
      "</style>", "<p>", "</p>", "<div>", "</div>", "<br>", "<a href=", "javascript:", "<!DOCTYPE", "<![CDATA[",
      "</>", "</ x>", "<b ", "<i>", "</I >", "<xmp>", "</xmp", "<noscript>", "<plaintext>"};
  // The standard fixes the numbers mt19937 gives for a seed, while the library distributions may
  // differ between implementations; taking the remainder keeps the texts the same everywhere.
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::string text;
    // From 1 to 30 pieces, so no text has zero pieces.
    const int n = 1 + static_cast<int>(rng() % 30);
    for (int k = 0; k < n; ++k) text += kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])];
    out.push_back(text);
  }
  return out;
}

// One row of the tokenizer table. The tokens field is compared with what shape returns, so it is
// written in that notation.
struct TokenCase {
  const char* name;
  std::string html;
  std::string tokens;  // token_lines as read back: kinds and names only here
};

// Kinds, names and attribute names of the tokens, for reading.
std::string shape(std::string_view html) {
  // T is text, R raw text, D a dropped token, C a comment with its data. A blank follows each
  // token, the last one too, which is why the expected strings end in one. An attribute without a
  // value shows no "=", while an empty value shows "=[]".
  std::string out;
  HtmlTokenizer tokens(html);
  HtmlToken t;
  while (tokens.next(t)) {
    switch (t.kind) {
      case HtmlTokenKind::kText: out += "T"; break;
      case HtmlTokenKind::kRawText: out += "R"; break;
      case HtmlTokenKind::kComment: out += "C(" + std::string(t.data) + ")"; break;
      case HtmlTokenKind::kDropped: out += "D"; break;
      case HtmlTokenKind::kEndTag: out += "</" + std::string(t.name) + ">"; break;
      case HtmlTokenKind::kStartTag:
        out += "<" + std::string(t.name);
        for (const HtmlAttribute& a : t.attributes) {
          out += " " + std::string(a.name);
          if (a.has_value) out += "=[" + std::string(a.value) + "]";
        }
        out += t.self_closing ? "/>" : ">";
        break;
    }
    out += " ";
  }
  return out;
}

TEST(HtmlTokenizerTest, ReadsAsABrowserReads) {
  // Some rows turn on one character. A quote left open swallows the ">" and the tag becomes a
  // dropped token. A second script start inside an escaped comment makes the first script end tag
  // part of the raw text. A lone lead byte does not take the closing quote with it, so onclick is
  // still seen as an attribute.
  const TokenCase cases[] = {
      {"form feed separates", "<img src=x\fonerror=y>", "<img src=[x] onerror=[y]> "},
      {"form feed before a value", "<a b=\f\"c d\">", "<a b=[c d]> "},
      {"quote inside a name", "<a x\"y=1>", "<a x\"y=[1]> "},
      {"equals starts a name", "<a =x>", "<a =x> "},
      {"unquoted keeps quotes", "<a b=c\"d'e>", "<a b=[c\"d'e]> "},
      {"no blank after a quote", "<a b=\"c\"d=e>", "<a b=[c] d=[e]> "},
      {"slash between attributes", "<img/src=x/onerror=y>", "<img src=[x/onerror=y]> "},
      {"self closing", "<br/>", "<br/> "},
      {"cut off by the end", "a<b title=\"x>", "T D "},
      {"less-than without a tag", "a < b <3 </ x> c", "T D T "},
      {"end tag with attributes", "</a b='>'>", "</a> "},
      {"empty end tag", "</>x", "D T "},
      {"comment ends", "<!-->a<!--->b<!-- c --!>d<!--e--->", "C() T C() T C( c ) T C(e-) "},
      {"comment to the end", "<!-- open", "C( open) "},
      {"bogus comments", "<!x ' > <?y> </ z>", "D T D T D "},
      {"raw text", "<style><b></style><i>", "<style> R </style> <i> "},
      {"raw text end needs a delimiter", "<title></titlex></title >", "<title> R </title> "},
      {"script escapes", "<script><!--<script></script>x--></script>y", "<script> R </script> T "},
      {"script escape left", "<script><!--</script>y", "<script> R </script> T "},
      {"script comment closes at once", "<script><!--><script></script>y", "<script> R </script> T "},
      {"plaintext to the end", "<plaintext></plaintext><b>", "<plaintext> R "},
      {"lead byte before a quote", "<a b=\"\x81\" onclick=x>", "<a b=[\x81] onclick=[x]> "},
  };
  for (const TokenCase& c : cases) EXPECT_EQ(shape(c.html), c.tokens) << c.name;
}

// The tokens of hostile, seeded and generated texts (with NUL bytes too)
// are html5lib's tokens, raw text switched as a browser switches it.
TEST(HtmlTokenizerTest, TokensAreHtml5libsTokens) {
  // Three sources: the fixed list, the seeded corpus and a thousand generated texts. The last
  // text, with NUL bytes, is added by hand.
  std::vector<std::string> texts = forms_test::hostile_html();
  for (std::string& t : forms_test::fuzz_corpus()) texts.push_back(std::move(t));
  for (std::string& t : generated_html(1000, 20261216)) texts.push_back(std::move(t));
  // The length is given because the constructor from a plain literal would stop at the first NUL
  // and leave two of the 19 bytes.
  texts.push_back(std::string("<a\0b=c\0d>x\0<!--\0-->", 19));
  std::vector<std::string> files;
  for (const std::string& t : texts) {
    // Two files per text, the input and then our tokens for it. The script answers once per pair,
    // so the answers are counted against texts and not against files.
    files.push_back(t);
    files.push_back(forms_test::token_lines(t));
  }
  const std::vector<std::string> answers = browser_view("tokens", files);
  // Must stop the test: the loop below indexes answers by the position in texts and would run past
  // a short list. The last answer is printed because it may hold the script's error.
  ASSERT_EQ(answers.size(), texts.size()) << (answers.empty() ? "" : answers.back());
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(answers[i], "ok") << "input: " << texts[i];
}

// Each row goes through html_strip_active and is compared byte for byte, so the rows also pin what
// stays as written: the case of tag names, single quotes, and values that need no quotes. A tag
// cut off by the end of the input vanishes, leaving "a" of the last row.
TEST(HtmlCleanTest, StripsWhatCanRun) {
  const struct {
    const char* html;
    bool comments;
    const char* want;
  } cases[] = {
      {"<img src=x\fonerror=y>", false, "<img src=x>"},
      {"<b title=\"a$text$b\" class='<c>'>t</b>", false, "<b title=\"a&#36;text&#36;b\" class='&#60;c>'>t</b>"},
      {"<b title=a$b x=y\"z>t</b>", false, "<b title=\"a&#36;b\" x=\"y&#34;z\">t</b>"},
      {"<a href=\"http://e/\" HREF=\"javascript:x\">l</a>", false, "<a href=\"http://e/\">l</a>"},
      {"<a href=\"javascript:x\" href=\"http://e/\">l</a>", false, "<a>l</a>"},
      {"<!-- <b> -->t", true, "<!--  b> -->t"},
      {"<!-- c -->t", false, "t"},
      {"<DIV\n\tclass=c>a</DIV  >", false, "<DIV class=c>a</DIV>"},
      {"<o:p>w</o:p><x$y>z", false, "<o:p>w</o:p>z"},
      {"<svg><svg></svg><b>in</b></svg>out", false, "out"},
      {"a<b", false, "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_strip_active(c.html, c.comments), c.want) << c.html;
}

// Covers the edges of html_decoded_address: a missing ";", names that differ in case, a reference
// giving two letters, and "&#;" with no digits, which is left alone. NUL and 0x80 both come out as
// the byte 0x80, while "&nbsp;" is not in the table and stays spelled out.
TEST(HtmlCleanTest, AddressesAsTheUrlParserReadsThem) {
  const struct {
    const char* value;
    const char* decoded;
  } cases[] = {
      {"&#106;ava", "java"},       {"&#x6A;&#X61", "ja"},      {"a&colon;b", "a:b"},
      {"a&Tab;&NewLine;b", "a\t\nb"}, {"&fjlig;", "fj"},       {"&#0;&#x80;&nbsp;", "\x80\x80&nbsp;"},
      {"&amp&lt;&COLON;", "&<&COLON;"}, {"&#99999999999;", "\x80"}, {"&#;&#x;", "&#;&#x;"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_decoded_address(c.value), c.decoded) << c.value;
}

// What the editor and its free functions make of hostile markup holds
// nothing that runs, by the tokenizer's check and by html5lib's parser; so
// do the texts the generator makes, NUL bytes among them.
class HtmlHostileTest : public forms_test::FormsTest {};

TEST_F(HtmlHostileTest, EditorOutputRunsNothing) {
  std::vector<std::string> inputs = forms_test::hostile_html();
  for (std::string& t : forms_test::fuzz_corpus()) inputs.push_back(std::move(t));
  for (std::string& t : generated_html(300, 7)) inputs.push_back(std::move(t));
  std::vector<std::string> outputs;
  std::vector<std::string> whence;
  // Checks an output at once with html_find_active and saves it for the html5lib run at the end.
  // whence and outputs grow together, so one index finds both the text and where it came from.
  auto add = [&](const std::string& what, const std::string& input, std::string out) {
    EXPECT_EQ(html_find_active(out), "") << what << " of " << input << "\n=> " << out;
    whence.push_back(what + " of " + input);
    outputs.push_back(std::move(out));
  };
  for (const std::string& in : inputs) {
    HtmlEditDocument doc;
    ASSERT_EQ(doc.parse(in.c_str()), 0) << in;
    // Read before build_html is called, so that the parsed state and the rebuilt source are
    // examined as separate outputs.
    add("parsed source", in, doc.html());
    for (int i = 0; i < doc.count(); ++i) add("parsed line", in, doc.line(i)->cached_html());
    ASSERT_EQ(doc.build_html(), 0) << in;
    add("built", in, doc.source());
    std::optional<std::string> normal;
    ASSERT_EQ(htmledit_normalize(in.c_str(), &normal), 0) << in;
    // Normalizing may succeed and still give no layout; there is nothing to fill then, and the
    // input goes on to the last step.
    if (normal) {
      std::optional<std::string> filled;
      ASSERT_EQ(htmledit_fill_template(forms_test::hostile_lines(), normal->c_str(), true, &filled), 0);
      add("filled layout", in, filled.value_or(""));
    }
    std::string with_nul = in;
    // Lands in the middle, at offset 4 of an 8-byte input and 0 of an empty one. The string is
    // passed with its length, so the part after the NUL is examined too, and comments are kept so
    // that they are checked as well.
    with_nul.insert(with_nul.size() / 2, 1, '\0');
    add("cleaned with NUL", in, html_strip_active(with_nul, true));
  }
  const std::vector<std::string> answers = browser_view("active", outputs);
  ASSERT_EQ(answers.size(), outputs.size()) << (answers.empty() ? "" : answers.back());
  for (std::size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(answers[i], "ok") << whence[i] << "\n=> " << outputs[i];
}

// The checker itself finds what the cleaning removes.
TEST(HtmlCleanTest, CheckFindsScriptCapableMarkup) {
  // Guards the other tests: a check that always answered empty would let them pass. The first href
  // shows that references are decoded before the scheme is judged, as "&#106;" is "j".
  for (const char* bad : {"<script>x</script>", "<img src=x\fonerror=y>", "<a href=\"&#106;avascript:x\">",
                          "<div style=\"x\">", "<svg>", "<iframe>", "<a href=\"data:text/html,x\">"}) {
    EXPECT_NE(html_find_active(bad), "") << bad;
  }
  // Script words in a title or inside a comment are not findings, since neither is run or followed
  // as an address.
  EXPECT_EQ(html_find_active("<a href=\"http://e/?a=1&amp;b=2\" title=\"javascript:\">x</a><!-- <script> -->"), "");
}

}  // namespace
}  // namespace tlv
