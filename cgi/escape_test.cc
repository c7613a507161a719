/*
 * Checks the escaping, link, request-field and number-list functions by calling each with small
 * inputs and comparing the exact text that comes back. Text writers are run both with an output
 * buffer and with none; in the second form the result is collected with take_output. The two forms
 * differ on purpose: blanks and LF are written differently to the page. A random round trip
 * through Python backs up the hand-written cases. Mail link, JavaScript check and message catalog
 * are set through calls that take no request object, so the order of setter and use matters within
 * a test.
 */
#include "cgi/escape.h"

#include <cstdlib>
#include <sstream>

#include "cgi/cgi_test_support.h"

namespace tlv {
namespace {

using cgitest::CgiTest;
using cgitest::read_bytes;
using cgitest::write_bytes;

class EscapeTest : public CgiTest {};

// The buffer starts with "old", so a writer that appended instead of replacing would fail every
// comparison made through this helper.
std::string escape(std::string_view text, bool br) {
  std::string out = "old";
  EXPECT_EQ(html_escape(&out, text, br), 0);
  return out;
}

std::string autolink(std::string_view text, bool br) {
  std::string out = "old";
  EXPECT_EQ(html_escape_autolink(&out, text, br), 0);
  return out;
}

TEST_F(EscapeTest, EscapesMarkupBytesAndLineEnds) {
  struct Case {
    const char* in;
    bool br;
    const char* buffer;
    const char* page;  // LF as the page writes it
  };
  // In a run of blanks on the page the last one stays plain, so three blanks give two references
  // and one blank, while the buffer keeps all three. The 95 5C 83 5C case puts "<" straight after
  // two-byte characters: they must pass unchanged, and the "<" must still be escaped.
  const Case cases[] = {
      {"a<b>&\"c'", false, "a&#60;b&#62;&#38;&#34;c'", "a&#60;b&#62;&#38;&#34;c'"},
      {"two  blanks", false, "two  blanks", "two&nbsp; blanks"},
      {"   ", false, "   ", "&nbsp;&nbsp; "},
      {"l1\r\nl2\n", true, "l1<br>\nl2<br>\n", "l1<br>\r\nl2<br>\r\n"},
      {"l1\r\nl2", false, "l1\nl2", "l1\r\nl2"},
      {"\x95\x5C\x83\x5C<", false, "\x95\x5C\x83\x5C&#60;", "\x95\x5C\x83\x5C&#60;"},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(escape(c.in, c.br), c.buffer);
    EXPECT_EQ(html_escape(nullptr, c.in, c.br), 0);
    // The page text must match this case alone, so the output has to be taken in every round
    // before the next case writes.
    EXPECT_EQ(take_output(), c.page);
  }
}

TEST_F(EscapeTest, AutolinkTurnsUrlsIntoLinks) {
  struct Case {
    const char* in;
    bool br;
    const char* out;
  };
  const Case cases[] = {
      {"see http://x.jp/a?b=1&c=<2> now", false,
       "see <a href=\"http://x.jp/a?b=1&#38;c=&#60;2&#62;\" target=\"new\">http://x.jp/a?b=1&#38;c=&#60;2&#62;</a> now"},
      {"(https://x.jp/p)", false, "(<a href=\"https://x.jp/p\" target=\"new\">https://x.jp/p</a>)"},
      {"ftp://f.jp/\"q", false, "<a href=\"ftp://f.jp/\" target=\"new\">ftp://f.jp/</a>&#34;q"},
      {"http://x.jp/a\nbc d", false, "<a href=\"http://x.jp/a\nbc\" target=\"new\">http://x.jp/a\nbc</a> d"},
      {"http://x.jp/a\r\nbc", true, "<a href=\"http://x.jp/a\r\nbc\" target=\"new\">http://x.jp/a\r\nbc</a>"},
      {"http://x.jp/a\n b", true, "<a href=\"http://x.jp/a\" target=\"new\">http://x.jp/a</a><br>\n b"},
      {"http://a\nhttp://b", false,
       "<a href=\"http://a\" target=\"new\">http://a</a>\n<a href=\"http://b\" target=\"new\">http://b</a>"},
      {"http://a\n\nb", false, "<a href=\"http://a\" target=\"new\">http://a</a>\n\nb"},
      {"http://x.jp/\x95\x5C", false, "<a href=\"http://x.jp/\" target=\"new\">http://x.jp/</a>\x95\x5C"},
      {"HTTP://x.jp", false, "HTTP://x.jp"},
      {"a\r\nb", true, "a\r<br>\nb"},
      {"mailto:a@x.jp", false, "<a href=\"mailto:a@x.jp\">mailto:a@x.jp</a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(autolink(c.in, c.br), c.out);
  }
  // On the page the blank rule also holds around a link: the first of two blanks becomes a
  // reference on either side of it.
  EXPECT_EQ(html_escape_autolink(nullptr, "a  http://x.jp  b", false), 0);
  EXPECT_EQ(take_output(), "a&nbsp; <a href=\"http://x.jp\" target=\"new\">http://x.jp</a>&nbsp; b");
}

TEST_F(EscapeTest, LongUrlEndsAtItsLimit) {
  // The URL has 12 + 6000 = 6012 characters, none of which grows when escaped. The link ends only
  // once the length has passed 5108, so it takes 5109 characters and the other 903 follow as plain
  // text.
  std::string url = "http://x.jp/" + std::string(6000, 'a');
  std::string linked(url.substr(0, kAutolinkUrlMax + 1));
  EXPECT_EQ(autolink(url, false), "<a href=\"" + linked + "\" target=\"new\">" + linked + "</a>" +
                                       url.substr(kAutolinkUrlMax + 1));
}

TEST_F(EscapeTest, MailAddressesFollowTheMailLinkSetting) {
  // The address is URL-encoded for the link target, so "." gives %2E and "@" gives %40, while the
  // prefix goes in as given with its "&" unescaped. The visible text keeps the address as typed.
  html_set_mail_link(true, "tlvmail.exe?page=mailsend&smode=to&to=");
  EXPECT_EQ(autolink("mailto:a.b@x.jp", false),
            "<a href=\"tlvmail.exe?page=mailsend&smode=to&to=a%2Eb%40x%2Ejp\">mailto:a.b@x.jp</a>");
  html_set_mail_link(false, "");
  // With mail links off the address is still escaped like other text, so its "&" becomes a
  // reference.
  EXPECT_EQ(autolink("mailto:a&b@x.jp", false), "mailto:a&#38;b@x.jp");
}

TEST_F(EscapeTest, UnescapeTurnsKnownReferencesBack) {
  struct Case {
    const char* in;
    const char* out;
  };
  // 81 is a first byte, so in "\x81&lt;" it takes the "&" as its second byte and no reference is
  // left to turn back. After the complete pair 95 5C the reference is recognised. A first byte at
  // the very end has no partner and is copied alone.
  const Case cases[] = {
      {"&lt;&#60;&LT;", "<<&LT;"},
      {"&gt;&#62;&amp;&#38;&quot;&#34;&nbsp;", ">>&&\"\" "},
      {"&x &#61; &", "&x &#61; &"},
      {"\x81&lt;", "\x81&lt;"},
      {"\x95\x5C&lt;", "\x95\x5C<"},
      {"end\x81", "end\x81"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(html_unescape(&out, c.in), 0);
    EXPECT_EQ(out, c.out) << c.in;
  }
  EXPECT_EQ(html_unescape(nullptr, "&lt;b&gt;"), 0);
  EXPECT_EQ(take_output(), "<b>");
}

TEST_F(EscapeTest, AllocatingFormsGiveNoneWithoutText) {
  EXPECT_EQ(html_escape_alloc(std::nullopt, false, false, false), std::nullopt);
  EXPECT_EQ(html_escape_alloc("a<b", false, false, false), "a&#60;b");
  EXPECT_EQ(html_escape_alloc("http://x a", true, false, false), "<a href=\"http://x\" target=\"new\">http://x</a> a");
  // None is also the answer after a successful write to the page, so a caller cannot read it as a
  // failure.
  EXPECT_EQ(html_escape_alloc("a  b", false, false, true), std::nullopt);
  EXPECT_EQ(take_output(), "a&nbsp; b");
  EXPECT_EQ(html_unescape_alloc(std::nullopt), std::nullopt);
  EXPECT_EQ(html_unescape_alloc(""), std::nullopt);
  EXPECT_EQ(html_unescape_alloc("&amp;"), "&");
}

// Python's own unescaping must give back any Shift_JIS text the escaper was
// given, and decoding the escaped text as CP932 must never fail.
TEST_F(EscapeTest, PythonUnescapeGivesRandomShiftJisTextBack) {
  const std::string gen = path("gen.py"), check = path("check.py");
  // The fixed seed makes a failing text come up again on the next run. Ready-made references are
  // in the pool because their "&" must itself be escaped: "&lt;" has to become "&#38;lt;" to come
  // back unchanged. CR is left out, since the escaper drops it and the text could not return
  // whole. An empty text is written as "-" so that it still counts as a word when the file is
  // read.
  write_bytes(gen, R"PY(
import random, sys
rnd = random.Random(7)
pool = [chr(c) for c in list(range(0x20, 0x7f)) * 3 + list(range(0x3041, 0x3097)) + list(range(0x30a1, 0x30fb))
        + list(range(0x4e00, 0x9fa0, 7)) + list(range(0xff61, 0xffa0)) + [0x2460, 0x2170, 0x3000, 0x5f41, 0x80fd, 0x8868, 0x30bd]]
pool += ['<', '>', '&', '"', ' ', ' ', '\n', '&lt;', '&#60;']
lines = []
while len(lines) < 400:
    t = ''.join(rnd.choice(pool) for _ in range(rnd.randrange(0, 80)))
    try:
        lines.append(t.encode('cp932').hex() or '-')
    except UnicodeEncodeError:
        pass
open(sys.argv[1], 'w').write('\n'.join(lines) + '\n')
)PY");
  // Takes pairs of source and escaped text in hex, and prints each wrong pair before exiting with
  // 1. A text that cannot be decoded is turned into a message, so it counts as a mismatch and the
  // remaining lines are still checked.
  write_bytes(check, R"PY(
import html, sys
bad = 0
for line in open(sys.argv[1]):
    src, out = [bytes.fromhex(x) if x != '-' else b'' for x in line.split()]
    try:
        back = html.unescape(out.decode('cp932'))
    except UnicodeDecodeError as e:
        back = 'undecodable: %s' % e
    if back != src.decode('cp932'):
        bad += 1
        print('wrong:', src.hex(), out.hex(), back)
sys.exit(1 if bad else 0)
)PY");
  ASSERT_EQ(std::system((std::string(TLV_PYTHON) + " " + gen + " " + path("in.txt")).c_str()), 0);
  std::istringstream in(read_bytes(path("in.txt")));
  std::string result;
  int lines = 0;
  for (std::string hex; in >> hex; ++lines) {
    std::string text;
    if (hex != "-")
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    // Line breaks stay off because unescaping would not turn "<br>" back into a plain LF.
    std::string out = escape(text, false);
    std::ostringstream h;
    // The byte must be unsigned, or values from 80 up could shift to negative numbers and print as
    // long hex. Writing the two halves separately keeps the leading zero: LF gives "0a", not "a".
    for (unsigned char c : out) h << std::hex << (c >> 4) << (c & 15);
    result += hex + " " + (out.empty() ? "-" : h.str()) + "\n";
  }
  // Guards against a pass on an empty or cut-off input file.
  EXPECT_EQ(lines, 400);
  write_bytes(path("out.txt"), result);
  std::string command = std::string(TLV_PYTHON) + " " + check + " " + path("out.txt") + " > " + path("check.log");
  EXPECT_EQ(std::system(command.c_str()), 0) << read_bytes(path("check.log"));
}

// Starts from three fields without file information; "LC" is in upper case so that a lookup by
// "lc" shows case is ignored.
class ParamsTest : public CgiTest {
 protected:
  void SetUp() override {
    CgiTest::SetUp();
    form_.names = {"cmd", "LC", "x"};
    form_.values = {"a", "old.exe?a=1", "y"};
  }
  FormInput form_;
};

TEST_F(ParamsTest, SetChangesTheFirstFieldOfThatName) {
  EXPECT_EQ(params_set("lc", "", &form_, false), 0);
  EXPECT_EQ(form_.values[1], "");
  EXPECT_EQ(params_set("lc", "a much longer value than before", &form_, false), 0);
  EXPECT_EQ(form_.values[1], "a much longer value than before");
  // A missing name without append still returns 0 and leaves the count at 3, so 0 does not prove
  // that a field was changed.
  EXPECT_EQ(params_set("lcs", "v", &form_, false), 0);
  EXPECT_EQ(form_.count(), 3);
  EXPECT_EQ(params_set("lcs", "v", &form_, true), 0);
  EXPECT_EQ(form_.names.back(), "lcs");
  EXPECT_EQ(form_.values.back(), "v");
  EXPECT_EQ(params_set("a", "b", nullptr, true), kMissingArgument);
}

TEST_F(ParamsTest, AppendAddsAtTheEndAndKeepsFileArraysParallel) {
  EXPECT_EQ(params_append("x", "2", &form_, true), 0);
  EXPECT_EQ(form_.count(), 4);
  EXPECT_EQ(form_.values[3], "2");
  EXPECT_FALSE(form_.has_file_info());
  // Two fields are now named "x", at 2 and 3. Without always_new the first one is changed and
  // nothing is added.
  EXPECT_EQ(params_append("X", "3", &form_, false), 0);
  EXPECT_EQ(form_.values[2], "3");
  EXPECT_EQ(form_.count(), 4);

  // Once the file arrays are filled they must stay as long as the names, so the next append has to
  // give each an empty fifth entry.
  form_.file_names = {"", "", "a.txt", ""};
  form_.content_types = {"", "", "text/plain", ""};
  EXPECT_EQ(params_append("srch_key", "k", &form_, true), 0);
  EXPECT_EQ(form_.file_names.size(), 5u);
  EXPECT_EQ(form_.content_types.size(), 5u);
  EXPECT_EQ(form_.file_names[4], "");
  EXPECT_EQ(params_append("a", "b", nullptr, true), kMissingArgument);
}

class SelectTest : public CgiTest {};

// Builds the expected options without zero padding: list entries read "3" even for months, whereas
// the fixed form gives "03". A selected number outside the range, such as 0, marks no option.
std::string options(int first, int last, int selected) {
  std::string s;
  for (int i = first; i <= last; ++i)
    s += "<OPTION value=\"" + std::to_string(i) + "\"" + (i == selected ? " selected" : "") + ">" + std::to_string(i) + "\n";
  return s;
}

bool javascript_on() { return true; }

TEST_F(SelectTest, MonthAndDaySelects) {
  std::string out;
  EXPECT_EQ(html_format_month_select("20240315", "m", &out, "", "", false, false, "", "", false), 0);
  EXPECT_EQ(out, "<SELECT name=\"m\">\n" + options(1, 12, 3) + "</SELECT>");
  EXPECT_EQ(html_format_month_select("20240315", "m", &out, "", "", false, false, "", "", true), 0);
  EXPECT_EQ(out, "<INPUT type=\"hidden\" name=\"m\" value=\"03\">03");
  EXPECT_EQ(html_format_day_select("20240315", "d", &out, "", "", false, true, "--", "0", false), 0);
  EXPECT_EQ(out, "<SELECT name=\"d\">\n<OPTION value=\"0\">--</OPTION>\n" + options(1, 31, 15) + "</SELECT>");
  // "2024" is too short to hold a day, so the list is written with no option selected instead of
  // failing.
  EXPECT_EQ(html_format_day_select("2024", "d", &out, "", "", false, false, "", "", false), 0);
  EXPECT_EQ(out, "<SELECT name=\"d\">\n" + options(1, 31, 0) + "</SELECT>");
  EXPECT_EQ(html_format_month_select("20240315", "", &out, "", "", false, false, "", "", false), kMissingArgument);
  EXPECT_EQ(html_format_month_select("20240315", "m", nullptr, "", "", false, false, "", "", false), kMissingArgument);
}

TEST_F(SelectTest, ScriptNeedsJavaScriptAndOperaLeadsWithTheSelectedOption) {
  std::string out;
  // No JavaScript check is installed yet, so the script and the change field are both left out
  // although they were asked for.
  EXPECT_EQ(html_format_day_select("20240315", "d", &out, "go()", "", true, false, "", "", false), 0);
  EXPECT_EQ(out, "<SELECT name=\"d\">\n" + options(1, 31, 15) + "</SELECT>");

  html_set_javascript_check(javascript_on);
  const std::string head =
      "<INPUT type=\"hidden\" name=\"h_change\"><SELECT NAME=\"d\" onChange=\"this.form.h_change.value='change';go()\" SIZE=\"1\">\n";
  EXPECT_EQ(html_format_day_select("20240315", "d", &out, "go()", "", true, false, "", "", false), 0);
  EXPECT_EQ(out, head + options(1, 31, 15) + "</SELECT>");
  // A given change name replaces "h_change", and without with_change_field no hidden input comes
  // first. The opening tag is 71 characters long, so only that tag is compared.
  EXPECT_EQ(html_format_day_select("20240315", "d", &out, "go()", "chg", false, false, "", "", false), 0);
  EXPECT_EQ(out.substr(0, 71), "<SELECT NAME=\"d\" onChange=\"this.form.chg.value='change';go()\" SIZE=\"1\">");

  // For this browser the selected option is put first and the full list follows unmarked, so 15
  // appears twice. When the selected number already leads the list, as day 1 does, nothing is
  // repeated.
  env({{"HTTP_USER_AGENT", "Opera/7.54 (Windows NT 5.1; U)"}});
  EXPECT_EQ(html_format_day_select("20240315", "d", &out, "go()", "", true, false, "", "", false), 0);
  EXPECT_EQ(out, head + "<OPTION value=\"15\" selected>15\n" + options(1, 31, 0) + "</SELECT>");
  EXPECT_EQ(html_format_day_select("20240301", "d", &out, "go()", "", true, false, "", "", false), 0);
  EXPECT_EQ(out, head + options(1, 31, 1) + "</SELECT>");
}

TEST_F(SelectTest, FixedValue) {
  struct Case {
    int selected;
    bool with_first;
    const char* format;
    bool append;
    int result;
    const char* out;
  };
  // With the range 1 to 12, 99 is outside: it gives the first option's value and label if there is
  // one, else the first number. So -4 with "%03d" becomes 1 and prints as "001". An empty format
  // acts as "%d".
  const Case cases[] = {
      {3, false, "%02d", true, 1, "<INPUT type=\"hidden\" name=\"n\" value=\"03\">03"},
      {3, false, "", false, 0, "<INPUT type=\"hidden\" name=\"n\" value=\"3\">"},
      {99, true, "%d", true, 1, "<INPUT type=\"hidden\" name=\"n\" value=\"none\">(none)"},
      {99, false, "%d", true, 1, "<INPUT type=\"hidden\" name=\"n\" value=\"1\">1"},
      {-4, false, "%03d", true, 1, "<INPUT type=\"hidden\" name=\"n\" value=\"001\">001"},
      {12, false, "%4d", true, 1, "<INPUT type=\"hidden\" name=\"n\" value=\"  12\">  12"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(html_format_fixed_value(c.selected, 1, 12, "n", &out, c.with_first, "(none)", "none", "", c.format,
                                      c.append),
              c.result);
    EXPECT_EQ(out, c.out) << c.selected;
  }
  std::string out;
  write_bytes(path("common"), "comxmonth \x8C\x8E\n");  // the month sign
  ASSERT_EQ(message_catalog().load_file(path("common")), 0);
  // The catalog text follows the shown number only; the hidden value stays a bare "3".
  EXPECT_EQ(html_format_fixed_value(3, 1, 12, "m", &out, false, "", "", "comxmonth", "%d", true), 1);
  EXPECT_EQ(out, "<INPUT type=\"hidden\" name=\"m\" value=\"3\">3\x8C\x8E");
  // An unknown key adds no text, yet the result is still 1 because the number itself was appended.
  EXPECT_EQ(html_format_fixed_value(3, 1, 12, "m", &out, false, "", "", "comxnokey", "%d", true), 1);
  EXPECT_EQ(out, "<INPUT type=\"hidden\" name=\"m\" value=\"3\">3");
  EXPECT_EQ(html_format_fixed_value(1, 1, 2, "", &out, false, "", "", "", "%d", true), kMissingArgument);
  EXPECT_EQ(html_format_fixed_value(1, 1, 2, "n", nullptr, false, "", "", "", "%d", true), kMissingArgument);
}

}  // namespace
}  // namespace tlv
