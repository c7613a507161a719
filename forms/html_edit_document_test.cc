/*
 * Checks how pasted HTML is cut into blocks, normalised, turned into plain text, parsed into
 * formatted lines and built back into HTML. Small helpers reduce a document or a result to plain
 * strings, so that tables of cases can compare them whole. The later tests close the loop instead:
 * what a build writes is parsed again, or handed to Python's parser, and compared with what went
 * in. Others count the bytes a parse reads, or store lines in a file and load them into a fresh
 * document. The line limit is one setting for the whole process, so the test that lowers it also
 * puts the default back.
 */
#include "forms/html_edit_document.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forms/codes.h"
#include "forms/forms_test_support.h"
#include "forms/html_clean.h"
#include "forms/html_peer_test_support.h"

namespace tlv {
namespace {

// The loop ends at the null that next_block returns after the last block. Each block is copied as
// it comes, so the result does not depend on how long the returned pointer stays valid.
std::vector<std::string> blocks_of(const char* html) {
  HtmlEditDocument doc;
  doc.set_html(html);
  std::vector<std::string> out;
  while (const char* b = doc.next_block()) out.push_back(b);
  return out;
}

std::string normalized(const char* html) {
  std::optional<std::string> out;
  EXPECT_EQ(htmledit_normalize(html, &out), 0);
  return out ? *out : "<none>";
}

std::string text_of(const char* html) {
  std::optional<std::string> out;
  EXPECT_EQ(html_to_text(html, &out), 0);
  return out ? *out : "<none>";
}

// A line as the document shows it: the text, whether it starts a line, and
// the template its formatting makes.
std::string shown(HtmlEditLine& line) {
  FieldValue tmpl;
  line.render(&tmpl, true);
  // An aligned line shows as "cont" even though it stands on its own, because has_br is false for
  // it: its DIV makes the break. The template keeps the mark $text$, so text and formatting are
  // compared apart.
  return std::string(line.Name.c_str()) + "|" + (line.has_br() ? "new" : "cont") + "|" + tmpl.c_str();
}

std::vector<std::string> shown_lines(const HtmlEditDocument& doc) {
  std::vector<std::string> out;
  for (int i = 0; i < doc.count(); ++i) out.push_back(shown(*doc.line(i)));
  return out;
}

class HtmlEditDocumentTest : public forms_test::FormsTest {};

TEST_F(HtmlEditDocumentTest, CutsBlocks) {
  struct Case {
    const char* html;
    std::vector<std::string> blocks;
  };
  // A <BR> opens the block it stands before, and a closing DIV, P or TABLE ends one. Blanked tags
  // keep their length: the outer </DIV> around a nested one comes out as six blanks, and after
  // text that needs a break as "<BR>" and two blanks, again six characters. The blanks in the
  // expected strings therefore count.
  const Case cases[] = {
      {"a<BR>b<BR><BR>c", {"a", "<BR>b", "<BR>", "<BR>c"}},
      {"<DIV>x</DIV><BR>y", {"<DIV>x</DIV>", "<BR>", "y"}},
      {"<TABLE><TR><TD>t</TD></TR></TABLE><BR>y", {"<TABLE><TR><TD>t</TD></TR></TABLE>", "<BR>y"}},
      {"t<BR>y", {"t", "<BR>y"}},
      {"<BR><BR>", {}},
      {"<BR> <BR>", {"<BR>"}},
      {"<DIV> <DIV>x</DIV></DIV>", {"<DIV>x</DIV>      "}},
      {"<div>\n<div>x<p>y</p>z</div></div>", {"<div>x", "<p>y</p>", "z</div>", "<BR>  "}},
      {"<DIV>a<DIV>b</DIV>c</DIV>", {"<DIV>a", "<DIV>b</DIV>", "c"}},
      {"<P>p1</P>q", {"<P>p1</P>", "q"}},
      {"<table><table></table></table>z", {"<table><table></table></table>", "z"}},
      {"表<BR>ソ<b>能</b>", {"表", "<BR>ソ<b>能</b>"}},
      {"<DIV align=\"center\"", {"<DIV align=\"center\""}},
      {"  \r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    // EXPECT keeps the remaining rows running, and the trace above names the row that failed.
    EXPECT_EQ(blocks_of(c.html), c.blocks);
  }
}

TEST_F(HtmlEditDocumentTest, NormalizesToOneElementPerLine) {
  struct Case {
    const char* html;
    const char* want;
  };
  // Bare text is wrapped in a DIV, while a DIV or P of its own is kept, and each element ends with
  // a newline. Active content goes by the smallest piece: an event attribute or a refused address
  // is dropped but its tag stays. Addresses are judged with their references decoded, so
  // java&#x73;cript: is refused like the plain spelling.
  const Case cases[] = {
      {"a<BR>b", "<DIV>a</DIV>\n<DIV>b</DIV>\n"},
      {"<P>x</P>", "<P>x</P>\n"},
      {"<DIV>x</DIV><BR>", "<DIV>x</DIV>\n<DIV>&nbsp;</DIV>\n"},
      {"a  \r\n", "<DIV>a</DIV>\n"},
      {"<DIV onclick=\"x()\" class=c>a<script>bad()</script></DIV>", "<DIV class=c>a</DIV>\n"},
      {"<P style=\"x\"><A HREF='javascript:x' title=\"t\">l</A><img src=\"data:x\" OnError=y></P>",
       "<P><A title=\"t\">l</A><img></P>\n"},
      {"<DIV><A href=\"java&#x73;cript:x\">l</A><A href=\"mailto:m@x\">m</A></DIV>",
       "<DIV><A>l</A><A href=\"mailto:m@x\">m</A></DIV>\n"},
      {"<STYLE>p{}</STYLE>t", "<DIV>t</DIV>\n"},
      {"<SCRIPT src=x>", ""},
      // Where a browser ends comments, raw text and bogus tags.
      {"<!-- a>--><img src=x onerror=alert(1)>", "<DIV><img src=x></DIV>\n"},
      {"<!-- --!><b onclick=x>t</b>", "<DIV><b>t</b></DIV>\n"},
      {"<textarea><b title=\"</textarea><img src=x onerror=y>\"></textarea>after", "<DIV><img src=x>\">after</DIV>\n"},
      {"<!x ' > <i>ok</i>", "<DIV><i>ok</i></DIV>\n"},
      {"a < b <3", "<DIV>a &lt; b &lt;3</DIV>\n"},
      // A tag the text ends inside is no tag to a browser: it shows nothing.
      {"<b title=\"x>y\" onclick='z' alt=\"open>t</b>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(normalized(c.html), c.want);
  }
  // An empty input is no error, yet it leaves the result unset, unlike an input whose whole
  // content is cleaned away.
  EXPECT_EQ(normalized(""), "<none>");
  EXPECT_EQ(htmledit_normalize("a", nullptr), kMissingArgument);
}

TEST_F(HtmlEditDocumentTest, TurnsHtmlIntoTextLines) {
  struct Case {
    const char* html;
    const char* want;
  };
  // Line breaks separate lines and do not surround them: leading <BR>s vanish, and the end of the
  // last block adds no newline. A nested P starts a line of its own, and a "<" that opens no tag
  // stays text.
  const Case cases[] = {
      {"<DIV>a<BR>b</DIV>", "a\nb"},
      {"x<B>y</B>", "xy"},
      {"a<BR>b", "a\nb"},
      {"<BR><BR>a", "a"},
      {"<P>a</P><P>b</P>", "a\nb"},
      {"<DIV>a<P>b</P></DIV>", "a\nb"},
      {"&lt;&amp;&#34;", "<&\""},
      {"<!-- c -->t", "t"},
      {"表 ソ", "表 ソ"},
      {"a <", "a <"},
      {"<script>x()</script><style>p{}</style>s", "s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(text_of(c.html), c.want);
  }
  // A null input is accepted and gives no text, but a null result pointer is refused.
  EXPECT_EQ(text_of(nullptr), "<none>");
  EXPECT_EQ(html_to_text("a", nullptr), kMissingArgument);
}

TEST_F(HtmlEditDocumentTest, ParsesFormattedRunsIntoLines) {
  // The font of a line whose HTML names none, or names one the line cannot take: the size "huge"
  // below falls back to it.
  const std::string font = "<FONT size=\"3\" color=\"#000000\">";
  struct Case {
    const char* html;
    std::vector<std::string> lines;
  };
  // A tag that starts new formatting after text begins a new line, which is "cont" when no break
  // came before it. Plain text after a closing tag joins the line before: "<B>a</B>b" is the
  // single bold line "ab". A refused address takes the whole link with it, and markup without text
  // makes no line.
  const Case cases[] = {
      {"<B>a</B><I>b</I>", {"a|new|" + font + "<B>$text$</B></FONT>", "b|cont|" + font + "<I>$text$</I></FONT>"}},
      {"<B>a</B>b", {"ab|new|" + font + "<B>$text$</B></FONT>"}},
      {"a<BR>b", {"a|new|" + font + "$text$</FONT>", "b|new|" + font + "$text$</FONT>"}},
      {"<DIV align=\"right\">r <U>u</U></DIV>", {"ru|cont|<DIV align=\"right\">" + font + "<U>$text$</U></FONT></DIV>"}},
      {"<FONT size=5 color=red>f</FONT>", {"f|new|<FONT size=\"5\" color=\"red\">$text$</FONT>"}},
      {"<A href=\"javascript:alert(1)\">j</A>", {"j|new|" + font + "$text$</FONT>"}},
      {"<A href=\"https://e.example/\">h</A>",
       {"h|new|" + font + "<A href=\"https://e.example/\">$text$</A></FONT>"}},
      {"<DIV align=\"middle\"><FONT size=\"huge\">m</FONT></DIV>", {"m|new|" + font + "$text$</FONT>"}},
      {"<!-- c --><B></B>", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    HtmlEditDocument doc;
    // The checks below need a parsed document, so a failure here ends the test.
    ASSERT_EQ(doc.parse(c.html), 0);
    EXPECT_EQ(shown_lines(doc), c.lines);
    // Ids count from 1, positions from 0.
    for (int i = 0; i < doc.count(); ++i) EXPECT_EQ(doc.line(i)->id(), i + 1);
  }
}

// Real HTML as users paste it: the document built from it is read by
// Python's html.parser into balanced elements without active content, and
// it reads as the same text as the input.
TEST_F(HtmlEditDocumentTest, BuildsSafeBalancedHtmlFromRealInput) {
  // The order matters: the check after the loop looks up the links of the third entry by its index
  // 2. Add new inputs at the end.
  const std::vector<std::string> inputs = {
      "<DIV><B>bold <I>both</I></B> plain</DIV><DIV align=\"center\"><U>centred</U></DIV>",
      "<p>First <strong>para</strong></p><p>Second <em>para</em></p>",
      "<A href=\"http://a.example/?x=1&amp;y=2\">http</A> <A href=\"https://b.example/\">https</A> "
      "<A href=\"mailto:u@c.example\">mail</A> <A href=\"ftp://d.example/f\">ftp</A> <A href=\"rel/page.html\">rel</A>",
      "<A href=\"javascript:alert(1)\">js</A><BR><A href=\"data:text/html;base64,PHNjcmlwdD4=\">data</A>"
      "<BR><a href=\" JaVaScRiPt:alert(2)\">js2</a>",
      "&lt;script&gt; &amp; &quot;q&quot; &#65;&#x42; caf&eacute;",
      "日本語の<B>太字</B>と表示<BR>ソフト<I>能力</I>",
      "<DIV><B>unclosed <I>tags<DIV>inner",
      "<script>alert('x')</script><DIV onclick=\"evil()\" onmouseover='x'>click</DIV>"
      "<img src=x onerror=alert(1)><style>body{}</style>after",
      "<TABLE><TR><TD>cell</TD><TD>two</TD></TR></TABLE>below<BR><BR>gap",
      "<FONT size=\"6\" color=\"#ff0000\">big red</FONT><FONT color=\"x\\\" onmouseover=\\\"y\">odd colour</FONT>",
      "<DIV>\r\n  <DIV>wrapped</DIV>\r\n</DIV><P>after <!-- note --> wrap</P>",
      "line one<BR>line two<BR><BR>line four<BR>",
  };
  std::vector<std::string> outputs;
  for (const std::string& in : inputs) {
    HtmlEditDocument doc;
    ASSERT_EQ(doc.parse(in.c_str()), 0) << in;
    ASSERT_EQ(doc.build_html(), 0) << in;
    outputs.push_back(doc.source());
  }
  // All outputs go to Python in one call, and results are matched to inputs by position. The size
  // check that follows keeps the loop from reading past the end.
  const std::vector<forms_test::Parsed> parsed = forms_test::read_with_python(outputs);
  ASSERT_EQ(parsed.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(inputs[i] + "\n=> " + outputs[i]);
    EXPECT_EQ(parsed[i].problem, "ok");
    for (const auto& e : parsed[i].elements) {
      // The inputs also use P, TABLE, STRONG, EM and IMG. None of these may reach the output,
      // which is made only of the tags the editor writes itself.
      EXPECT_TRUE(e.tag == "div" || e.tag == "font" || e.tag == "b" || e.tag == "i" || e.tag == "u" ||
                  e.tag == "a" || e.tag == "br")
          << e.tag;
      for (const auto& [name, value] : e.attrs) {
        // rfind with position 0 matches at the very start only: "onclick" gives 0 and fails, while
        // "color" gives npos.
        EXPECT_NE(name.rfind("on", 0), 0u) << name;
        if (name == "href") {
          // An attribute written without a value counts as an empty address, which is allowed as a
          // relative one.
          EXPECT_TRUE(htmledit_link_allowed(value ? value->c_str() : "")) << value.value_or("");
        }
      }
    }
    // Both sides go through the same conversion, so this shows that no text was lost or added,
    // whatever the tags around it became.
    EXPECT_EQ(text_of(outputs[i].c_str()), text_of(inputs[i].c_str()));
  }
  // Every address of a kept scheme stays a link.
  EXPECT_EQ(parsed[2].values("a", "href"),
            (std::vector<std::string>{"http://a.example/?x=1&y=2", "https://b.example/", "mailto:u@c.example",
                                      "ftp://d.example/f", "rel/page.html"}));
}

// A lead byte followed by "<" or a quote is no character to a browser: the
// markup after it must stay escaped, in pasted HTML and in stored lines.
TEST_F(HtmlEditDocumentTest, BrokenShiftJisHidesNoMarkup) {
  HtmlEditDocument pasted;
  // A hex escape in a C++ string takes in all hex digits that follow, so each \x81 here stands
  // before a character that is not one.
  ASSERT_EQ(pasted.parse("a\x81<img src=x onerror=alert(1)>b<FONT color=\"\x81\" onmouseover=\"y\">c</FONT>"), 0);
  ASSERT_EQ(pasted.build_html(), 0);
  HtmlEditDocument stored;
  stored.add_part("2");
  HtmlEditLine& line = *stored.line(0);
  line.set_field("Name", "\x81<img src=x onerror=alert(1)>");
  line.set_field("fcolor", "\x81\" onmouseover=\"x");
  line.set_field("Url", "http://a/\x81\" onclick=\"y");
  // Without the flag, render would write no link, and the hostile address would never reach the
  // output.
  line.set_field("urlflg", "1");
  ASSERT_EQ(stored.build_html(), 0);
  std::optional<std::string> normal;
  ASSERT_EQ(htmledit_normalize("<DIV>\x81<img src=x onerror=alert(1)></DIV>", &normal), 0);
  const std::vector<std::string> outputs = {pasted.source(), stored.source(), *normal};
  const std::vector<forms_test::Parsed> parsed = forms_test::read_with_python(outputs);
  ASSERT_EQ(parsed.size(), outputs.size());
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    SCOPED_TRACE(outputs[i]);
    for (const auto& e : parsed[i].elements) {
      // The first two outputs are built by the editor, which writes no images. The third is a
      // normalised layout, where an image may stay and just its attributes are checked.
      if (i < 2) {
        EXPECT_NE(e.tag, "img");
      }
      for (const auto& attr : e.attrs) EXPECT_NE(attr.first.rfind("on", 0), 0u) << attr.first;
    }
  }
}

// Documents as the editor stores them: the first line and every line after
// an aligned one start a line, aligned lines always do.
void generate(std::mt19937& rng, HtmlEditDocument& doc) {
  // The words mix markup, references, quotes and a backslash with characters such as 表, ソ and 能,
  // whose second byte in Shift_JIS is 0x5C, the same as a backslash.
  static const char* const kWords[] = {"a", "word", "表示", "ソフト", "<tag>", "a&b", "\"q\"", "it's", "x\\y", "能"};
  static const char* const kColours[] = {"#000000", "#ff8800", "red", "navy"};
  // "left" stands three times so that about three lines in five are unaligned and can continue one
  // another.
  static const char* const kArrange[] = {"left", "left", "left", "center", "right"};
  static const char* const kUrls[] = {"http://a.example/?q=1&r=\"2\"", "https://b.example/", "mailto:u@x.example",
                                      "ftp://f.example/", "page.html"};
  // Gives 0 to n - 1. It uses the generator's own numbers, which the standard fixes for a seed,
  // and not a library distribution, whose results may differ between platforms.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const int lines = 1 + pick(8);
  // Starts as true so that the first line is made to start a line.
  bool after_aligned = true;
  for (int i = 0; i < lines; ++i) {
    doc.add_part("2");
    HtmlEditLine& line = *doc.line(doc.count() - 1);
    std::string name = kWords[pick(10)];
    for (int w = pick(3); w > 0; --w) name += std::string(" ") + kWords[pick(10)];
    line.set_field("Name", name.c_str());
    line.set_field("fsize", std::to_string(1 + pick(7)).c_str());
    line.set_field("fcolor", kColours[pick(4)]);
    line.set_field("bold", pick(2) ? "1" : "0");
    line.set_field("italic", pick(2) ? "1" : "0");
    line.set_field("underline", pick(2) ? "1" : "0");
    line.set_field("arrange", kArrange[pick(5)]);
    if (pick(3) == 0) {
      line.set_field("Url", kUrls[pick(5)]);
      line.set_field("urlflg", "1");
    }
    // Reads the arrangement set above, so this has to come after that set_field.
    const bool aligned = line.arrange.is_center() || line.arrange.is_right();
    // "2", a line that continues the one before, is possible only when neither this line nor the
    // previous one is aligned. Any other combination does not come back from a parse as it was
    // stored.
    line.set_field("inskind", after_aligned || aligned || pick(2) ? "1" : "2");
    after_aligned = aligned;
  }
}

TEST_F(HtmlEditDocumentTest, ParseOfBuildGivesTheDocumentBack) {
  // The fixed seed makes the same documents in each run, so a failing round can be repeated.
  std::mt19937 rng(20261215);
  for (int round = 0; round < 1000; ++round) {
    HtmlEditDocument doc;
    generate(rng, doc);
    ASSERT_EQ(doc.build_html(), 0);
    HtmlEditDocument back;
    ASSERT_EQ(back.parse(doc.source().c_str()), 0);
    // Compares text, line start and rendered formatting. An address that is stored but not shown
    // as a link would not be noticed here. ASSERT stops at the first round that differs.
    ASSERT_EQ(shown_lines(back), shown_lines(doc)) << "round " << round << "\n" << doc.source();
  }
}

// A colour the editor had to escape reads back as itself: a save of a saved
// document writes the same bytes, not its escapes escaped once more.
TEST_F(HtmlEditDocumentTest, AnEscapedColourBuildsTheSameSourceAgain) {
  // Each value holds a character that must be escaped. If the parse kept the reference written for
  // the quote in a"b undecoded, the second build would escape its & and the sources would differ.
  for (const char* in : {"<FONT color=&np>x</FONT>", "<FONT color='a\"b'>x</FONT>", "<FONT color=\"$c<d>\">x</FONT>"}) {
    HtmlEditDocument first;
    ASSERT_EQ(first.parse(in), 0) << in;
    ASSERT_EQ(first.build_html(), 0) << in;
    HtmlEditDocument second;
    ASSERT_EQ(second.parse(first.source().c_str()), 0) << in;
    ASSERT_EQ(second.build_html(), 0) << in;
    // The second source is compared with the first and not with the input, since the first build
    // may write the pasted tags in another form.
    EXPECT_EQ(second.source(), first.source()) << in;
  }
}

// What a parse keeps is clean from the start: the lines' HTML and the
// document's source hold none of the pasted active content.
TEST_F(HtmlEditDocumentTest, ParsedLinesHoldCleanHtml) {
  HtmlEditDocument doc;
  ASSERT_EQ(doc.parse("<B onmouseover=\"x()\">a</B><script>s()</script><I\fonclick=y>b</I><!-- c -->"), 0);
  ASSERT_EQ(doc.count(), 2);
  EXPECT_STREQ(doc.line(0)->cached_html(), "<B>a</B>");
  // A comment is not active content: it stays with the line it follows. The script between the
  // lines leaves nothing behind, so the document's HTML is exactly the two lines joined.
  EXPECT_STREQ(doc.line(1)->cached_html(), "<I>b</I><!-- c -->");
  EXPECT_STREQ(doc.html(), "<B>a</B><I>b</I><!-- c -->");
}

// A mark in an attribute of pasted HTML is no mark: the lines fill the
// text's marks in order, and no line becomes an address or a colour.
TEST_F(HtmlEditDocumentTest, MarksInAttributesAreNeverFilled) {
  HtmlEditDocument doc;
  ASSERT_EQ(doc.parse("<A href=\"$text$\">one</A><BR><FONT color=\"$text$\">two</FONT><BR>three"), 0);
  ASSERT_EQ(doc.count(), 3);
  // If the mark in the first line's address were filled with this text, the link would run script.
  doc.line(0)->Name.set("javascript:alert(1)");
  // A pasted colour reads as the text it shows, its references decoded; a
  // stored one may be anything. Either is written escaped.
  EXPECT_STREQ(doc.line(1)->fcolor.c_str(), "$text$");
  ASSERT_EQ(doc.line(1)->fcolor.set("$text$"), 0);
  ASSERT_EQ(doc.build_html(), 0);
  const std::string built = doc.source();
  // The result is empty when nothing active is found; otherwise the comparison prints what was.
  EXPECT_EQ(html_find_active(built), "") << built;
  // With "$" written as &#36;, a search for $text$ finds only the mark in the line's text, while a
  // browser still reads the same attribute value.
  EXPECT_NE(built.find("href=\"&#36;text&#36;\""), std::string::npos) << built;
  EXPECT_NE(built.find("color=\"&#36;text&#36;\""), std::string::npos) << built;
  HtmlEditDocument back;
  ASSERT_EQ(back.parse(built.c_str()), 0);
  std::vector<std::string> names;
  for (int i = 0; i < back.count(); ++i) names.push_back(back.line(i)->Name.c_str());
  // Had an attribute used up one line's text, the texts after it would have moved on by one and
  // the names would not match.
  EXPECT_EQ(names, (std::vector<std::string>{"javascript:alert(1)", "two", "three"})) << built;
  EXPECT_STREQ(back.line(0)->Url.c_str(), "$text$");
}

// Segments that make no line are read once however long they grow, and a
// DIV element's walk stops once nothing more can change it: 8 times the
// input costs about 8 times the bytes read (a growing segment was read again
// at each step before: 144 KB of the first took minutes).
TEST_F(HtmlEditDocumentTest, ParseCostGrowsWithTheInput) {
  for (const std::string piece : {"&nbsp;<I>", "<!-- c --><B></B>", "x<BR>", "<TABLE>&nbsp;", "<P>&nbsp;<I>",
                                   "<DIV>&nbsp;<I>", "<DIV><DIV>&nbsp;<B>", "&nbsp;<DIV>"}) {
    auto bytes_read = [&](int copies) {
      std::string html;
      for (int i = 0; i < copies; ++i) html += piece;
      // The counter runs on across documents, so it is set to zero just before the parse being
      // measured.
      htmledit_reset_bytes_scanned();
      HtmlEditDocument doc;
      EXPECT_EQ(doc.parse(html.c_str()), 0);
      return static_cast<double>(htmledit_bytes_scanned()) / static_cast<double>(html.size());
    };
    // About 6000 bytes whatever the piece: "x<BR>" is 5 bytes, which gives 1200 copies, then 9600
    // for the large input. The default line limit has to allow that many lines.
    const int small = 6000 / static_cast<int>(piece.size());
    const double per_byte_small = bytes_read(small);
    const double per_byte_large = bytes_read(8 * small);
    EXPECT_GT(per_byte_small, 0.0) << piece;
    // Reading that grows with the square of the input would make the large figure about 8 times
    // the small one. A factor of 2 tells that apart from linear cost and leaves room for fixed
    // costs.
    EXPECT_LT(per_byte_large, 2 * per_byte_small)
        << piece << ": " << per_byte_small << " bytes read a byte, 8 times the input " << per_byte_large;
  }
}

TEST_F(HtmlEditDocumentTest, ParseStopsAtTheLineLimit) {
  htmledit_set_max_lines(10);
  std::string html = "x";
  // One "x" and nine more make ten lines, exactly the limit, which is still accepted. The eleventh
  // is refused.
  for (int i = 1; i < 10; ++i) html += "<BR>x";
  HtmlEditDocument doc;
  EXPECT_EQ(doc.parse(html.c_str()), 0);
  EXPECT_EQ(doc.count(), 10);
  html += "<BR>y";
  EXPECT_EQ(doc.parse(html.c_str()), kTooManyLines);
  // Zero brings the default back. Without this, later tests in the same process would run with a
  // limit of ten.
  htmledit_set_max_lines(0);
  EXPECT_EQ(doc.parse(html.c_str()), 0);
  // The same document has now been parsed three times, and a count of 11 shows that a parse
  // replaces the lines it held.
  EXPECT_EQ(doc.count(), 11);
}

// A document whose lines live in the editor file.
class StoredDocument : public HtmlEditDocument {
 public:
  // The same path that HtmlEditLine::path gives a line without an owner or suffix.
  int path(std::string& out) const override {
    out = "tmp/htmledit";
    return 0;
  }
};

TEST_F(HtmlEditDocumentTest, ParseAndStoreWritesTheLines) {
  HtmlEditDocument bare;
  // The plain document names no file, so there is nowhere to store the lines.
  EXPECT_EQ(bare.parse_and_store("<B>a</B>"), kNoPath);
  StoredDocument doc;
  ASSERT_EQ(doc.parse_and_store("<B>a</B><I>b</I>"), 0);
  // A second object, so that the lines compared can only have come from the file.
  StoredDocument back;
  ASSERT_EQ(back.load_merged(), 0);
  EXPECT_EQ(shown_lines(back), shown_lines(doc));
  // What is stored is the template with its mark, not the filled text, and the record's line ends
  // with CR LF.
  EXPECT_NE(get("tmp/htmledit").find("htmlparts=<FONT size=\"3\" color=\"#000000\"><B>$text$</B></FONT>\r\n"),
            std::string::npos);
  ASSERT_EQ(doc.build_html(), 0);
  EXPECT_STREQ(back.html(), doc.source().c_str());
}

}  // namespace
}  // namespace tlv
