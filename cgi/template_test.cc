/*
 * Renders small templates and whole test pages through the engine and compares the captured
 * output, the return code and the line counter with what is expected. The fixture holds one
 * variable table: a test fills it, render() writes the text to a file and runs the engine on it,
 * and output() takes what was printed. The line filter, the line counter and the position in a
 * radio group live in the engine and not in the table, so they carry over between renders of one
 * test. The last tests call the tag and lookup functions directly, without a render.
 */
#include "cgi/template.h"

#include <cstdlib>

#include "cgi/cgi_test_support.h"
#include "store/trace_log.h"

namespace tlv {
namespace {

using cgitest::CgiTest;
using cgitest::read_bytes;
using cgitest::wire;
using cgitest::write_bytes;

std::string testdata(const std::string& name) { return std::string(TLV_SOURCE_DIR) + "/cgi/testdata/" + name; }

// The table and the call count last for the whole test: variables added before one render are
// still there for the next, and calls_ adds up over all callbacks.
class TemplateTest : public CgiTest {
 protected:
  // Renders the template text; the output comes back with LF line ends.
  int render(const std::string& text, int first = 1, int last = -1, const std::vector<int>* mask = nullptr) {
    // Each call replaces the same file, so a test needing a second template during a render must
    // write it under another name, as the nested render does.
    write_bytes(path("t.html"), text);
    return tpl_render(path("t.html"), vars_, first, last, mask);
  }
  // Drops a CR only where an LF follows, so a lone CR in the output stays visible to the test:
  // "b\rc\r\n" comes back as "b\rc\n".
  std::string output() {
    std::string out = take_output();
    std::string lf;
    for (std::size_t i = 0; i < out.size(); ++i)
      if (!(out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n')) lf += out[i];
    return lf;
  }
  void callback(const std::string& name, const std::string& text, int rc) {
    // Text and code are copied into the lambda, but the counter is reached through this, so the
    // entry must not be called after the fixture is gone. The text is printed before the code is
    // returned, so a failing callback still leaves output.
    vars_.add_callback(name, [this, text, rc] {
      ++calls_;
      cgi_printf("%s", text.c_str());
      return rc;
    });
  }
  // Compares with a golden file; TLV_UPDATE_GOLDEN=1 rewrites it.
  void expect_golden(const std::string& name) {
    std::string out = output();
    // In an update run the file is written before it is read back below, so the comparison then
    // passes with whatever was rendered.
    if (std::getenv("TLV_UPDATE_GOLDEN")) write_bytes(testdata(name), out);
    EXPECT_EQ(out, read_bytes(testdata(name)));
  }
  // The order of the entries matters: masks address them by position, and title has to stay entry
  // 0 for the read-only test.
  void full_table() {
    vars_.add("title", "T<1>", false);
    vars_.add("act", "tlvn.exe?cmd=a&b=1", false);
    vars_.add("frm", "top.html?x=1", false);
    vars_.add("subject", "1", false);
    vars_.add("quoted", "say \"hi\" & <go>", false);
    vars_.add("rawv", "<raw>", true);
    vars_.add("pic", "img/go.gif", false);
    vars_.add("kind", "2", false);
    vars_.add("other", "1", false);
    vars_.add("chk", "1", false);
    vars_.add("chkoff", "0", false);
    vars_.add("memo", "line1\r\nline2 <b>", false);
    vars_.add("rawmemo", "<i>raw</i>", true);
    vars_.add("sel", "2", false);
    vars_.add("sel2", "3", false);
    vars_.add("officename", "A&B", false);
    vars_.add("rawhtml", "<b>bold</b>", true);
    vars_.add("url", "see http://x.jp/a?b=1&c=2\nnext  line", false);
    callback("funcmenu", "[menu]", 0);
    vars_.add("funcreq", "request <text>", false);  // a request field: text, never called
  }

  TemplateVars vars_;
  int calls_ = 0;
};

TEST_F(TemplateTest, GoldenRenderOfEveryToken) {
  full_table();
  EXPECT_EQ(tpl_render(testdata("all_tokens.html"), vars_, 1, -1), 0);
  expect_golden("all_tokens.golden");
  // Both calls come from funcmenu, the one callback in the table.
  EXPECT_EQ(calls_, 2);
  EXPECT_TRUE(tpl_output_started());
}

TEST_F(TemplateTest, GoldenRenderWithoutImages) {
  full_table();
  tpl_set_use_images(false);
  EXPECT_EQ(tpl_render(testdata("all_tokens.html"), vars_, 1, -1), 0);
  expect_golden("all_tokens_noimages.golden");
}

TEST_F(TemplateTest, GoldenRenderReadOnly) {
  full_table();
  std::vector<int> mask(vars_.entries.size(), 0);
  // The mask has one element per entry, in table order, so this sets title alone and leaves the
  // others 0.
  mask[0] = 1;
  EXPECT_EQ(tpl_render(testdata("all_tokens.html"), vars_, 1, -1, &mask), 0);
  expect_golden("all_tokens_readonly.golden");
}

TEST_F(TemplateTest, GoldenRenderReadOnlyForNetscape4) {
  full_table();
  // The agent is set before the render. Unlike the read-only test, the mask here is all zeros, so
  // the two golden files differ by more than the browser.
  env({{"HTTP_USER_AGENT", "Mozilla/4.78 [ja] (Win98; I)"}});
  std::vector<int> mask(vars_.entries.size(), 0);
  EXPECT_EQ(tpl_render(testdata("all_tokens.html"), vars_, 1, -1, &mask), 0);
  expect_golden("all_tokens_plain.golden");
}

TEST_F(TemplateTest, OutputIsTextModeOnTheWire) {
  vars_.add("a", "x", false);
  EXPECT_EQ(render("<P>$a$</P>\nline2\n"), 0);
  // Reads the captured bytes directly, because output() would remove the very CRs this test is
  // about.
  EXPECT_EQ(take_output(), "<P>x</P>\r\nline2\r\n");
}

// Each row gives a template and its exact output over one shared table. A false last argument to
// add() makes the value go out escaped, so A&B becomes A&#38;B; true sends it as it is, which the
// rawurl row shows. Text that matches no variable, or is not a complete token, must come out
// unchanged.
TEST_F(TemplateTest, SubstitutionEdgeCases) {
  struct Case {
    const char* what;
    const char* in;
    const char* out;
  };
  vars_.add("officename", "A&B", false);
  vars_.add("subject", "1", false);
  vars_.add("kind", "2", false);
  vars_.add("zero", "0", false);
  vars_.add("word", "abc", false);
  vars_.add("Mixed", "m", false);
  vars_.add("attack", "v\"><script>1</script>", false);
  vars_.add("rawurl", "a.exe?x=1&y=2", true);
  callback("funcmenu", "[menu]", 0);
  // Radio buttons and options are chosen by their position, counted from 1, and not by their
  // VALUE. With kind at 2, the second button gets CHECKED though its VALUE is 1, and the first
  // loses it though its VALUE is 2. Removing the word leaves the blank before it, hence "<OPTION
  // >" for value 0, which selects nothing.
  const Case cases[] = {
      {"marker", "$officename$ and $x$\n", "A&#38;B and $x$\n"},
      {"marker name in any case", "$OFFICENAME$|$mixed$\n", "A&#38;B|m\n"},
      {"unclosed marker", "cost $5\n", "cost $5\n"},
      {"marker at the very end", "a$", "a$"},
      {"callback comment", "a<!--funcmenu-->b\n", "a[menu]b\n"},
      {"callback marker", "a$funcmenu$b\n", "a[menu]b\n"},
      {"comment of no variable", "<!--funcx-->\n", "<!--funcx-->\n"},
      {"input value inserted", "<INPUT TYPE=\"text\" NAME=\"subject\">\n",
       "<INPUT TYPE=\"text\" NAME=\"subject\" VALUE=\"1\">\n"},
      {"input value replaced", "<INPUT TYPE=\"text\" VALUE=\"old\" NAME=\"subject\">\n",
       "<INPUT TYPE=\"text\" VALUE=\"1\" NAME=\"subject\">\n"},
      {"name inside another value", "<INPUT TYPE=\"text\" VALUE=\"NAME=subject\">\n",
       "<INPUT TYPE=\"text\" VALUE=\"NAME=subject\">\n"},
      {"radio by position",
       "<INPUT TYPE=\"radio\" NAME=\"kind\" VALUE=\"2\" CHECKED><INPUT TYPE=\"radio\" NAME=\"kind\" VALUE=\"1\">"
       "<INPUT TYPE=\"radio\" NAME=\"kind\" VALUE=\"3\">\n",
       "<INPUT TYPE=\"radio\" NAME=\"kind\" VALUE=\"2\" ><INPUT TYPE=\"radio\" NAME=\"kind\" VALUE=\"1\" CHECKED>"
       "<INPUT TYPE=\"radio\" NAME=\"kind\" VALUE=\"3\">\n"},
      {"checkbox", "<INPUT TYPE=checkbox NAME=zero CHECKED><INPUT TYPE=checkbox NAME=word>\n",
       "<INPUT TYPE=checkbox NAME=zero ><INPUT TYPE=checkbox NAME=word>\n"},
      {"select value 0", "<SELECT NAME=\"zero\">\n<OPTION SELECTED>a\n<OPTION>b\n</SELECT>\n",
       "<SELECT NAME=\"zero\">\n<OPTION >a\n<OPTION>b\n</SELECT>\n"},
      {"select by position", "<SELECT NAME=kind><OPTION VALUE=2>x\n<OPTION VALUE=1>y</SELECT>!\n",
       "<SELECT NAME=kind><OPTION VALUE=2>x\n<OPTION VALUE=1 SELECTED>y</SELECT>!\n"},
      {"select of text value", "<SELECT NAME=word><OPTION>1</SELECT>\n", "<SELECT NAME=word><OPTION>1</SELECT>\n"},
      {"textarea of no variable", "<TEXTAREA NAME=\"none\">body\n</TEXTAREA>\n", "<TEXTAREA NAME=\"none\">body\n</TEXTAREA>\n"},
      {"textarea filled", "<textarea name=word>x</textarea>y\n", "<textarea name=word>\nabc</TEXTAREA>y\n"},
      {"form action", "<FORM NAME=word>\n", "<FORM NAME=word ACTION=\"abc\">\n"},
      {"form action escaped", "<FORM NAME=attack>\n",
       "<FORM NAME=attack ACTION=\"v&#34;&#62;&#60;script&#62;1&#60;/script&#62;\">\n"},
      {"form action raw", "<FORM NAME=rawurl>\n", "<FORM NAME=rawurl ACTION=\"a.exe?x=1&y=2\">\n"},
      {"frame source escaped", "<FRAME NAME=attack>\n",
       "<FRAME NAME=attack SRC=\"v&#34;&#62;&#60;script&#62;1&#60;/script&#62;\">\n"},
      {"token needs a following byte", "<FORM ", "<FORM "},
      {"tag without name", "<INPUT TYPE=\"text\">\n", "<INPUT TYPE=\"text\">\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Taking the output after each render keeps one row's text out of the next row's comparison.
    EXPECT_EQ(render(c.in), 0);
    EXPECT_EQ(output(), c.out);
  }
}

TEST_F(TemplateTest, FailuresEndTheRenderWithMinusTen) {
  vars_.add("nullv", std::nullopt, false);
  vars_.add("v", "1", false);
  vars_.add(std::string(kRadioGroupMax + 1, 'r'), "1", false);
  // A value of exactly kAttributeMax bytes is already too long to be put into a tag, as the last
  // two rows show.
  vars_.add("long", std::string(kAttributeMax, 'a'), false);
  struct Case {
    const char* what;
    std::string in;
  };
  const Case cases[] = {
      {"input without TYPE", "<INPUT NAME=\"v\">\n"},
      {"unterminated callback comment", "<!--funcx\n-->\n"},
      {"textarea without end", "<TEXTAREA NAME=v>\nbody\n"},
      {"tag inside textarea body", "<TEXTAREA NAME=v><B>x</B></TEXTAREA>\n"},
      {"select without end", "<SELECT NAME=v>\n<OPTION>a\n"},
      {"form value none", "<FORM NAME=nullv>\n"},
      {"marker value none", "$nullv$\n"},
      {"select value none", "<SELECT NAME=nullv></SELECT>\n"},
      {"radio group name too long", "<INPUT TYPE=radio NAME=" + std::string(kRadioGroupMax + 1, 'r') + ">\n"},
      {"value over its limit", "<FORM NAME=long>\n"},
      {"input value over its limit", "<INPUT TYPE=text NAME=long>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The line before shows that output already made is kept when a later token fails. The line
    // after gives a TEXTAREA or SELECT without an end something more to read before the file runs
    // out.
    EXPECT_EQ(render("before\n" + c.in + "after\n"), kTemplateFailed);
    // Only the first seven bytes, the length of "before\n", are compared; what the failing line
    // itself leaves behind is not fixed by this test.
    EXPECT_EQ(output().substr(0, 7), "before\n");
  }
  EXPECT_EQ(tpl_render(path("missing.html"), vars_, 1, -1), kTemplateOpenFailed);
  EXPECT_EQ(output(), "");
}

TEST_F(TemplateTest, MissingInputValueIsTraced) {
  std::string log = path("trace20240315.log");
  platform::testing::set_clock(1710460800);  // 2024-03-15
  trace_log_set_file(log);
  vars_.add("subject", std::nullopt, false);
  EXPECT_EQ(render("<INPUT TYPE=\"text\" NAME=\"subject\">\n"), kTemplateFailed);
  std::string traced = read_bytes(log);
  ASSERT_GE(traced.size(), 20u);
  const std::string line = "input value is null [comCgiConv]\r\n";
  EXPECT_EQ(traced.substr(traced.size() - line.size()), line);
  // The total length proves there is one record only: 20 bytes of date and time, then the message.
  // A second record would still pass the check of the ending above.
  EXPECT_EQ(traced.size(), line.size() + 20);  // the date and time go first
}

// A page that could not be opened must not count as begun output, in contrast to the golden
// render, after which tpl_output_started() is true.
TEST_F(TemplateTest, OpeningFailureLeavesOutputStartedAlone) {
  EXPECT_FALSE(tpl_output_started());
  EXPECT_EQ(tpl_render(path("missing.html"), vars_, 1, -1), kTemplateOpenFailed);
  EXPECT_FALSE(tpl_output_started());
}

// A failing callback does not stop the render. All lines are still read, the second callback runs
// too, and the first failure, -7, is returned rather than the later -8. The line with
// </BODY></HTML> is left out, but a later line that merely contains </body> is kept.
TEST_F(TemplateTest, FailingCallbackDropsOnlyTheBodyEndLine) {
  callback("funcbad", "[bad]", -7);
  callback("funcok", "[ok]", -8);
  EXPECT_EQ(render("<BODY>\n<!--funcbad-->\nline\n<!--funcok-->\n</BODY></HTML>\nafter </body>\nlast\n"), -7);
  EXPECT_EQ(output(), "<BODY>\n[bad]\nline\n[ok]\nafter </body>\nlast\n");
  EXPECT_EQ(calls_, 2);
}

TEST_F(TemplateTest, LineRangeAndCounter) {
  std::string text;
  for (int i = 1; i <= 9; ++i) text += "line" + std::to_string(i) + "\n";
  EXPECT_EQ(render(text, 5, 7), 0);
  EXPECT_EQ(output(), "line5\nline6\nline7\n");
  EXPECT_EQ(tpl_line_number(), 8);
  EXPECT_EQ(render(text, 0, -1), 0);
  EXPECT_EQ(output(), text);
  EXPECT_EQ(tpl_line_number(), 9);
  tpl_set_line_number(42);
  EXPECT_EQ(tpl_line_number(), 42);
}

// A line longer than kTemplateLineMax reaches the filter in pieces, yet comes out whole. The long
// line here takes two calls and "b\rc" one, which makes three; the CR inside the line is not a
// line end.
TEST_F(TemplateTest, LongLinesAreReadInPiecesAndCrLfBecomesLf) {
  std::string long_line(kTemplateLineMax + 10, 'x');
  int lines = 0;
  tpl_set_line_filter([&lines](int, int, int, TemplateVars&, std::string&) {
    ++lines;
    return 0;
  });
  EXPECT_EQ(render(long_line + "\r\nb\rc\r\n"), 0);
  EXPECT_EQ(output(), long_line + "\nb\rc\n");
  EXPECT_EQ(lines, 3);
}

TEST_F(TemplateTest, LineFilterSeesRewritesAndExtends) {
  std::vector<int> seen;
  tpl_set_line_filter([&seen](int first, int last, int n, TemplateVars& vars, std::string& line) {
    // The filter gets the range as the caller passed it, so -1 arrives as -1.
    EXPECT_EQ(first, -1);
    EXPECT_EQ(last, -1);
    seen.push_back(n);
    if (line.find("<HEAD>") != std::string::npos) {
      cgi_printf("<META charset>\n");
      vars.add("copyright", "(c)", true);
    }
    if (line.find("drop") != std::string::npos) line.clear();
    // A nonzero result ends the render at once and becomes its return value; the line in hand is
    // not written and the next is never read.
    if (line.find("stop") != std::string::npos) return 5;
    return 0;
  });
  EXPECT_EQ(render("<HEAD>\ndrop me\n$copyright$\nstop\nnever\n", -1, -1), 5);
  EXPECT_EQ(output(), "<META charset>\n<HEAD>\n(c)\n");
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));

  // Swapping hands back the old filter, and without it "stop" is ordinary text.
  TemplateLineFilter old = tpl_swap_line_filter(nullptr);
  EXPECT_TRUE(static_cast<bool>(old));
  EXPECT_EQ(render("stop\n"), 0);
  EXPECT_EQ(output(), "stop\n");
}

TEST_F(TemplateTest, LinesConsumedByHandlersAreCountedNotFiltered) {
  vars_.add("v", "2", false);
  std::vector<int> seen;
  tpl_set_line_filter([&seen](int, int, int n, TemplateVars&, std::string&) {
    seen.push_back(n);
    return 0;
  });
  EXPECT_EQ(render("<SELECT NAME=v>\n<OPTION>a\n<OPTION>b\n</SELECT>\n<TEXTAREA NAME=v>\nx\n</TEXTAREA>\nend\n"), 0);
  EXPECT_EQ(seen, (std::vector<int>{1, 5, 8}));
  EXPECT_EQ(tpl_line_number(), 8);
}

TEST_F(TemplateTest, NestedRenderFromCallbackWithSwappedFilter) {
  write_bytes(path("inner.html"), "inner $v$\n");
  vars_.add("v", "outer", false);
  int filtered = 0;
  tpl_set_line_filter([&filtered](int, int, int, TemplateVars&, std::string&) {
    ++filtered;
    return 0;
  });
  vars_.add_callback("funcsub", [this] {
    TemplateVars inner;
    inner.add("v", "in", false);
    // A nested render shares the filter and the line counter with the outer one and starts the
    // counter anew. The callback therefore saves both and puts them back, or the outer render
    // would go on with the inner line number and no filter.
    TemplateLineFilter saved = tpl_swap_line_filter(nullptr);
    int line = tpl_line_number();
    int rc = tpl_render(path("inner.html"), inner, 1, -1);
    tpl_set_line_number(line);
    tpl_swap_line_filter(saved);
    return rc;
  });
  EXPECT_EQ(render("a\n<!--funcsub-->$v$\nb\n", 1, 3), 0);
  EXPECT_EQ(output(), "a\ninner in\nouter\nb\n");
  // One call for each outer line; the line of inner.html is not filtered.
  EXPECT_EQ(filtered, 3);
}

// The position within a radio group is kept between renders. With kind at 2, the only button of
// the second render counts as the second of its group and is checked.
TEST_F(TemplateTest, RadioGroupPersistsAcrossRenders) {
  vars_.add("kind", "2", false);
  EXPECT_EQ(render("<INPUT TYPE=radio NAME=kind>\n"), 0);
  EXPECT_EQ(render("<INPUT TYPE=radio NAME=kind>\n"), 0);
  EXPECT_EQ(output(), "<INPUT TYPE=radio NAME=kind>\n<INPUT TYPE=radio NAME=kind CHECKED>\n");
}

TEST_F(TemplateTest, WriteFailureGivesMinusTwo) {
  // Capturing is switched off so that the engine's writes reach the broken stdout. The inner scope
  // ends that state before the result is checked.
  platform::testing::capture_stdout(nullptr);
  write_bytes(path("t.html"), "line\n");
  int rc;
  {
    cgitest::BrokenStdout broken;
    rc = tpl_render(path("t.html"), vars_, 1, -1);
  }
  EXPECT_EQ(rc, kTemplateWriteFailed);
}

// The last argument of tpl_find_attribute decides whether a blank ends a quoted value: true gives
// "a", false gives "a b". Names match in any case, and pos is set to where the name begins. For a
// missing attribute the result is 0 and pos is at the closing '>'.
TEST(TemplateTags, FindAttributeAndRebuild) {
  std::string value;
  std::size_t pos = 0;
  const std::string tag = "<INPUT type=\"text\" name=\"a b\" VALUE=x>";
  EXPECT_EQ(tpl_find_attribute(tag, 0, "NAME=", value, pos, true), 1);
  EXPECT_EQ(value, "a");
  EXPECT_EQ(pos, tag.find("name="));
  EXPECT_EQ(tpl_find_attribute(tag, 0, "NAME=", value, pos, false), 1);
  EXPECT_EQ(value, "a b");
  EXPECT_EQ(tpl_find_attribute(tag, 0, "SRC=", value, pos, true), 0);
  EXPECT_EQ(pos, tag.size() - 1);
  EXPECT_EQ(tpl_rebuild_tag(tag, 0, tag.size(), "VALUE=", tag.find("VALUE="), "VALUE=\"y\""),
            "<INPUT type=\"text\" name=\"a b\" VALUE=\"y\">");
  // An empty replacement removes the attribute but keeps the blanks on both sides, so two remain.
  EXPECT_EQ(tpl_rebuild_tag(tag, 0, tag.size(), "name=", tag.find("name="), ""), "<INPUT type=\"text\"  VALUE=x>");
  // Without a position the new attribute is put in front of the closing '>' after a blank.
  EXPECT_EQ(tpl_rebuild_tag(tag, 0, tag.size(), "SRC=", std::nullopt, "SRC=\"s\""),
            "<INPUT type=\"text\" name=\"a b\" VALUE=x SRC=\"s\">");
  // The end is one past the first '>', so 3 for "<a>"; with no '>' it is the length of the text.
  EXPECT_EQ(tpl_tag_end("<a>b>", 0), 3u);
  EXPECT_EQ(tpl_tag_end("<a", 0), 2u);
  std::string big = "<X A=\"" + std::string(kAttributeMax + 1, 'v') + "\">";
  EXPECT_EQ(tpl_find_attribute(big, 0, "A=", value, pos, false), kTemplateFailed);
}

TEST(TemplateVarsLookup, FindsFirstMatchInAnyCase) {
  TemplateVars vars;
  vars.add("Name", "1", false);
  vars.add("NAME", "2", false);
  // The index is that of the entry added first, and the whole name has to match: "nam" does not
  // find "Name".
  EXPECT_EQ(tpl_find_variable("name", vars), 0);
  EXPECT_EQ(tpl_find_variable("nam", vars), -1);
}

TEST(TemplateVarsLookup, FallbackEntriesNeverShadowLaterOnes) {
  TemplateVars vars;
  vars.add_fallback("msg", "posted");
  vars.add_fallback("only", "restored");
  vars.add("MSG", "the page's", false);
  // The index counts ordinary and fallback entries together, so MSG is 2. The fallback at 0 gives
  // way to it though it was added earlier.
  EXPECT_EQ(tpl_find_variable("msg", vars), 2);
  EXPECT_EQ(tpl_find_variable("only", vars), 1);
}

}  // namespace
}  // namespace tlv
