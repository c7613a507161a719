/*
 * Checks the Shift_JIS helpers in two ways. Tables of hand-picked cases come first, placed at the
 * edges: the ends of the byte ranges, limits on either side of a character, and trail bytes that
 * equal a backslash. Functions that change their argument get a copy, and both the answer and the
 * text left behind are compared where there are both. The last test runs the cuts, the search and
 * the path split over generated texts and writes inputs and results out as lines, which a Python
 * script judges with its own CP932 codec.
 */
#include "store/sjis.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "store/sjis_test_support.h"

namespace tlv {
namespace {

using testsupport::to_hex;

// Shortens the tables below; the searches return this value for no match.
constexpr std::size_t npos = std::string_view::npos;

// Two-byte characters whose second byte is "\\" (0x5C).
using testsupport::kHyou;
using testsupport::kSo;
const std::string kNou = "\x94\x5C";  // nou (ability)
// Its second byte, 0xA0, is also a lead byte by value, which makes this character a good probe for
// code that looks at single bytes without walking from the start.
const std::string kA = "\x82\xA0";    // hiragana a
const std::string kHalfA = "\xB1";    // single-byte katakana a

// The values sit on both sides of each change: 0x7F and 0x80, 0xA0 and 0xA1, 0xDF and 0xE0.
TEST(SjisIsLead, SplitsTheHighBytesAtTheKatakanaRange) {
  struct Case { int byte; bool lead; };
  const Case cases[] = {{0x00, false}, {0x5C, false}, {0x7F, false}, {0x80, true},
                        {0x81, true},  {0x9F, true},  {0xA0, true},  {0xA1, false},
                        {0xB1, false}, {0xDF, false}, {0xE0, true},  {0xFC, true},
                        {0xFF, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(sjis_is_lead(static_cast<unsigned char>(c.byte)), c.lead) << c.byte;
    // The char overload is checked apart because char may be signed: 0x80 is then negative, and
    // comparing it without the cast to unsigned char would give false.
    EXPECT_EQ(sjis_is_lead(static_cast<char>(c.byte)), c.lead) << c.byte;
  }
}

// The second bytes mark the edges of the trail ranges: 0x40, 0x7E and 0xFC pair with the lead,
// while 0x3F, 0x7F and 0xFD leave it a character of one byte. A lead at the very end has nothing
// to pair with and counts as one too.
TEST(SjisCharLength, ALeadByteTakesOnlyAByteThatCanTrailIt) {
  struct Case { std::string text; std::size_t pos, length; };
  const Case cases[] = {
      {kA, 0, 2},          {kSo, 0, 2},          {"\x82\x40", 0, 2},  {"\x82\x7E", 0, 2},  {"\x82\xFC", 0, 2},
      {"\x82,", 0, 1},     {"\x82/", 0, 1},      {"\x82\"", 0, 1},   {"\x82\x3F", 0, 1},  {"\x82\x7F", 0, 1},
      {"\x82\xFD", 0, 1},  {"\x82", 0, 1},       {"a\x82", 1, 1},     {kHalfA + "a", 0, 1}, {"a,", 0, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(sjis_char_length(c.text, c.pos), c.length) << to_hex(c.text);
}

// Several patterns do occur in the bytes but inside a character. kA + kA is 82 A0 82 A0, so
// "\xA0\x82" is there at byte 1, yet the walk visits 0 and 2 and finds nothing. In the pattern
// "\x5C" "a" the literal is split because "a" is a hex digit and would otherwise be taken into the
// escape.
TEST(SjisFind, MatchesOnlyOnCharacterBoundaries) {
  struct Case { std::string text, pattern; std::size_t pos; };
  const Case cases[] = {
      {"abc", "bc", 1},
      {"abc", "", 0},
      {"", "", npos},
      {"", "a", npos},
      {"ab", "abc", npos},
      {kHyou, "\\", npos},                     // the trail byte is no backslash
      {kSo + "\\", "\\", 2},
      {kHyou + "a", "\x5C" "a", npos},         // nor the start of a match
      {kHalfA + "a", "a", 1},                  // katakana is one byte wide
      {kHalfA + kHalfA + "b", kHalfA + "b", 1},
      {"x" + kNou + kNou, kNou, 1},
      {kA + kA, "\xA0\x82", npos},
      {"x\x82,b", ",", 2},                     // a stray lead byte hides no comma
      {"\x82\x82,", ",", 2},                   // nor a lead byte its trail
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sjis_find(c.text, c.pattern), c.pos) << to_hex(c.text) << " / " << to_hex(c.pattern);
  }
  // The backslash value at byte 1 belongs to kSo and is stepped over, the slash is at 2, and the
  // real backslash is found at 3.
  EXPECT_EQ(sjis_find(kSo + "/\\", '\\'), 3u);
  EXPECT_EQ(sjis_find(kSo, '\\'), npos);
}

// The result tells a shortened cut from an exact one. For kA + kA and n = 3 the second character
// would end at 4, so 2 bytes stay and the answer is 1; for n = 2 the cut falls on a boundary and
// the answer is 0. With n = 0 nothing is left, but no character was split, so that is 0 as well.
TEST(SjisTruncate, NeverSplitsATwoByteCharacter) {
  struct Case { std::string text; std::size_t n; std::string cut; int result; };
  const Case cases[] = {
      {kA + kA, 3, kA, 1},
      {kA + kA, 4, kA + kA, 0},
      {kA + kA, 2, kA, 0},
      {kA + kA, 1, "", 1},
      {kA + kA, 0, "", 0},
      {"abc", 5, "abc", 0},
      {"abc", 2, "ab", 0},
      {kHalfA + kHalfA + kHalfA, 2, kHalfA + kHalfA, 0},
      {"a" + kSo + "b", 2, "a", 1},
      {"a" + kSo + "b", 3, "a" + kSo, 0},
      {"a\x82,b", 2, "a\x82", 0},              // a stray lead byte is a byte of its own
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(sjis_truncate(text, c.n), c.result) << to_hex(c.text) << " n=" << c.n;
    EXPECT_EQ(text, c.cut) << to_hex(c.text) << " n=" << c.n;
  }
}

// The whole kA at the end must survive force although its last byte has a lead byte's value. When
// the text is longer than n, as in kA + kA with n = 3, the plain cut decides and force adds
// nothing.
TEST(SjisTruncate, ForceAlsoDropsALoneLeadByteAtTheEnd) {
  struct Case { std::string text; std::size_t n; bool force; std::string cut; int result; };
  // The lead byte of kA without its trail, as a cut by bytes would leave it.
  const std::string lone = kA.substr(0, 1);
  const Case cases[] = {
      {kA + lone, 10, true, kA, 1},
      {kA + lone, 10, false, kA + lone, 0},
      {kA + kA, 10, true, kA + kA, 0},
      {"ab" + lone, 3, true, "ab", 1},
      {kHalfA + kHalfA, 10, true, kHalfA + kHalfA, 0},
      {kA + kA, 3, true, kA, 1},
      {"", 0, true, "", 0},
      {lone, 1, true, "", 1},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(sjis_truncate(text, c.n, c.force), c.result) << to_hex(c.text) << " n=" << c.n;
    EXPECT_EQ(text, c.cut) << to_hex(c.text) << " n=" << c.n << " force=" << c.force;
  }
}

// The limit counts characters' bytes, with one for a whole reference. In "&#60;" + kA + "z", n = 3
// pays 1 for the reference and 2 for kA; n = 2 leaves a single byte for kA, which is therefore
// dropped whole.
TEST(SjisTruncateEntities, CountsAReferenceAsOneByteAndKeepsItWhole) {
  struct Case { std::string text; std::size_t n; std::string cut; };
  const Case cases[] = {
      {"a&#60;b", 2, "a&#60;"},
      {"a&#60;b", 1, "a"},
      {"a&#60;b", 3, "a&#60;b"},
      {"&#60;b", 5, "&#60;b"},            // the raised limit lies past the end
      {"&#60;&#62;&#38;x", 2, "&#60;&#62;"},
      {"a" + kA + "&#34;", 2, "a"},       // the lead byte at the limit goes
      {"&#60;" + kA + "z", 2, "&#60;"},
      {"&#60;" + kA + "z", 3, "&#60;" + kA},
      {"a&#6", 2, "a&"},                  // an unfinished reference is plain text
      {"abc", 3, "abc"},
      {"abcd", 0, ""},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    sjis_truncate_entities(text, c.n);
    EXPECT_EQ(text, c.cut) << to_hex(c.text) << " n=" << c.n;
  }
}

// Directory and base name do not always add up to the path: a slash between them is in neither,
// while a colon stays with the directory. In "C:\\" + kSo + kNou both characters end in a
// backslash value, and the split must still come at the real one after the colon.
TEST(SjisPaths, SplitDirectoryAndNameSkippingTrailBytes) {
  struct Case { std::string path, dir, base; };
  const Case cases[] = {
      {"C:\\" + kHyou + "\\a.txt", "C:\\" + kHyou, "a.txt"},
      {"C:\\" + kSo + kNou, "C:", kSo + kNou},
      {"dir/" + kHyou, "dir", kHyou},
      {"C:name", "C:", "name"},
      {"name", "", "name"},
      {"/name", "", "name"},
      {"a/b\\c", "a/b", "c"},
      {"a/b/", "a/b", ""},
      {"a/b:c", "a/b:", "c"},
      {"a\x82/b", "a\x82", "b"},              // a stray lead byte hides no slash
      {"a:b/c", "a:b", "c"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_dir_part(c.path), c.dir) << to_hex(c.path);
    EXPECT_EQ(path_base_name(c.path), c.base) << to_hex(c.path);
  }
}

// The backslash value inside kHyou is there before and after, so the character has to come through
// unchanged.
TEST(SjisPaths, TurnsSlashesIntoBackslashes) {
  std::string path = "a/b/" + kHyou + "/c";
  path_to_backslashes(path);
  EXPECT_EQ(path, "a\\b\\" + kHyou + "\\c");
}

// Extension and stem together give the name back in each row. A dot at position 0 starts a name
// rather than an extension, while a dot at the end is an extension of its own.
TEST(SjisPaths, ExtensionIsTheLastDotUnlessItLeads) {
  struct Case { std::string name, extension, stem; };
  const Case cases[] = {
      {"a.txt", ".txt", "a"},
      {"a.tar.gz", ".gz", "a.tar"},
      {".profile", "", ".profile"},
      {"noext", "", "noext"},
      {"end.", ".", "end"},
      {kHyou + ".csv", ".csv", kHyou},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_extension(c.name), c.extension) << c.name;
    EXPECT_EQ(path_strip_extension(c.name), c.stem) << c.name;
  }
}

// A tab is not among the bytes removed: "a\t " loses its blank and stops there, with the tab as
// the last byte. A text with nothing left answers 0.
TEST(SjisStrings, TrimRightDropsLineEndsAndBlanks) {
  struct Case { std::string text, trimmed; char last; };
  const Case cases[] = {
      {"ab \r\n", "ab", 'b'}, {" \r\n", "", 0}, {"", "", 0}, {"a\tb", "a\tb", 'b'},
      {" a", " a", 'a'},      {"a\t ", "a\t", '\t'},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(str_trim_right(text), c.last);
    EXPECT_EQ(text, c.trimmed);
  }
}

// The after column is what str_is_number leaves in the text. Leading blanks are not trimmed, so "
// 5" fails, and "1.2.3" splits at its last dot, which leaves "1.2" as a whole part that is not all
// digits.
TEST(SjisStrings, IntegerAndNumberSyntax) {
  struct Case { std::string text; bool integer, number; std::string after; };
  const Case cases[] = {
      {"12 ", true, true, "12"},
      {"0", true, true, "0"},
      {"-5", true, true, "-5"},
      {"-", false, false, "-"},
      {"+5", false, false, "+5"},
      {" 5", false, false, " 5"},
      {"", false, false, ""},
      {"1.5", false, true, "1.5"},
      {"-1.25 \r\n", false, true, "-1.25"},
      {".5", false, true, ".5"},
      {"5.", false, false, "5."},
      {"1.-5", false, false, "1.-5"},
      {"1.2.3", false, false, "1.2.3"},
      {"-.5", false, false, "-.5"},
      {"1a", false, false, "1a"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(str_is_integer(text), c.integer) << c.text;
    // The integer check may have trimmed the text, so the number check starts again from the
    // original.
    text = c.text;
    EXPECT_EQ(str_is_number(text), c.number) << c.text;
    EXPECT_EQ(text, c.after) << c.text;
  }
  // The whole part may have up to 511 digits before the dot; one more is refused however valid the
  // digits are.
  std::string long_whole = std::string(511, '1') + ".5";
  EXPECT_TRUE(str_is_number(long_whole));
  std::string too_long = std::string(512, '1') + ".5";
  EXPECT_FALSE(str_is_number(too_long));
}

// 999 and 1000 lie on either side of the first comma, and 100000 shows that no comma comes before
// a full leading group. INT64_MIN has no positive counterpart in int64_t, so it proves the way
// through the unsigned magnitude.
TEST(SjisStrings, FormatsThousands) {
  struct Case { std::int64_t value; std::string text; };
  const Case cases[] = {
      {0, "0"},           {999, "999"},         {1000, "1,000"},
      {1234567, "1,234,567"}, {100000, "100,000"}, {-1234, "-1,234"},
      {INT64_MIN, "-9,223,372,036,854,775,808"},
  };
  for (const Case& c : cases) EXPECT_EQ(str_format_thousands(c.value), c.text);
}

// 1 / 1024 is 0 with a remainder of 1, so even the smallest amount takes a whole unit, while 0
// takes none.
TEST(SjisStrings, CeilDivRoundsUpOnARemainder) {
  EXPECT_EQ(int_ceil_div(10, 5), 2);
  EXPECT_EQ(int_ceil_div(11, 5), 3);
  EXPECT_EQ(int_ceil_div(0, 5), 0);
  EXPECT_EQ(int_ceil_div(1, 1024), 1);
  EXPECT_EQ(int_ceil_div(5, 0), 0);
}

// Python checks every line: the cut decodes as CP932 and is the longest one
// allowed; find and the path split agree with the same operations done on
// the decoded text.
constexpr std::string_view kCheckScript = R"PY(
import codecs, sys

def boundaries(b):
    dec = codecs.getincrementaldecoder('cp932')()
    out = [0]
    for i in range(len(b)):
        if dec.decode(b[i:i + 1]):
            out.append(i + 1)
    dec.decode(b'', final=True)
    return out

def tokens(b):
    bounds = boundaries(b)
    out, i = [], 0
    while i < len(b):
        if b[i:i + 2] == b'&#' and i + 5 <= len(b) and b[i + 4:i + 5] == b';':
            out.append((i, i + 5, 1))
            i += 5
        else:
            j = next(x for x in bounds if x > i)
            out.append((i, j, j - i))
            i = j
    return out

def dir_base(s):
    slash = max(s.rfind('/'), s.rfind('\\'))
    colon = s.rfind(':')
    end = max(slash, colon + 1 if colon >= 0 else -1, 0)
    last = max(slash, colon)
    return s[:end], s[last + 1:]

def check(f):
    kind, args = f[0], [bytes.fromhex(x[1:]) if x.startswith('x') else int(x) for x in f[1:]]
    try:
        if kind == 'cut':
            n, o, r = args
            r.decode('cp932')
            return o.startswith(r) and (r == o if len(o) <= n else
                                        len(r) == n or (len(r) == n - 1 and n not in boundaries(o)))
        if kind == 'ent':
            n, o, r = args
            r.decode('cp932')
            end, seen = 0, 0
            for start, stop, width in tokens(o):
                if seen + width > n:
                    break
                seen, end = seen + width, stop
            return r == o[:end]
        if kind == 'find':
            o, p, pos = args
            os, ps = o.decode('cp932'), p.decode('cp932')
            idx = os.find(ps) if os else -1
            return pos == (-1 if idx < 0 else len(os[:idx].encode('cp932')))
        if kind == 'path':
            o, d, b = args
            wd, wb = dir_base(o.decode('cp932'))
            return d.decode('cp932') == wd and b.decode('cp932') == wb
    except UnicodeDecodeError:
        pass
    return False
)PY";

// The x marks the field as bytes for check(), which reads fields without it as integers. It also
// keeps an empty text visible as a field, so the ones after it do not shift.
std::string hex_field(std::string_view bytes) { return " x" + to_hex(bytes); }

TEST(SjisRandomText, EveryCutSearchAndSplitIsCleanCp932) {
  testsupport::TempDir dir;
  testsupport::Cp932Generator gen(20240611);
  const std::string references[] = {"&#60;", "&#62;", "&#38;", "&#34;"};
  std::string lines;
  for (int round = 0; round < 300; ++round) {
    std::string text = gen.text(24);
    std::string escaped;
    // The count is drawn once, before the loop. Drawing it in the condition would give a new bound
    // at each step.
    for (int i = 0, count = static_cast<int>(gen.pick(12)); i < count; ++i) {
      escaped += gen.pick(3) == 0 ? references[gen.pick(4)] : gen.character();
    }
    // From 0 to one past the size, so the empty cut, each place inside a character, the exact fit
    // and a limit beyond the text all occur.
    for (std::size_t n = 0; n <= text.size() + 1; ++n) {
      std::string cut = text;
      sjis_truncate(cut, n);
      lines += "cut " + std::to_string(n) + hex_field(text) + hex_field(cut) + "\n";
    }
    // The limit runs over the byte length although references count as one, so the larger values
    // of n also test that a text that fits by count is left whole.
    for (std::size_t n = 0; n <= escaped.size() + 1; ++n) {
      std::string cut = escaped;
      sjis_truncate_entities(cut, n);
      lines += "ent " + std::to_string(n) + hex_field(escaped) + hex_field(cut) + "\n";
    }
    // Nothing makes the pattern occur in the text, so the script has to confirm misses as well as
    // hits.
    std::string pattern = gen.pick(2) == 0 ? gen.character() : gen.text(2);
    std::size_t pos = sjis_find(text, pattern);
    // The script reports no match as -1, so npos is written that way. Found positions stay byte
    // offsets; the script turns its own character index into bytes before it compares.
    lines += "find" + hex_field(text) + hex_field(pattern) + " " +
             (pos == npos ? std::string("-1") : std::to_string(pos)) + "\n";
    lines += "path" + hex_field(text) + hex_field(path_dir_part(text)) +
             hex_field(path_base_name(text)) + "\n";
  }
  // The rounds only collect lines; the verdict on all of them comes from this one call.
  testsupport::expect_python_accepts(dir, kCheckScript, lines);
}

}  // namespace
}  // namespace tlv
