/*
 * Checks the converter in three ways: hand-written inputs for the modes and escapes, a walk
 * through the IBM extension ranges, and a comparison of the standard rows with Python's codec and,
 * where it is installed, iconv. Results are compared as hex text, so a mismatch prints readable
 * bytes. Each of the two walks also counts its comparisons, so that a loop which skipped its work
 * would not pass.
 */
#include "mail/jis_to_sjis.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "mail/pop3_test_support.h"
#include "store/sjis_test_support.h"

namespace tlv {
namespace {

using pop3_test::run;
using pop3_test::ScratchDir;
using pop3_test::slurp;
using pop3_test::spit;

std::string hex(const std::string& s) { return testsupport::to_hex(s); }

const std::string kToKanji = "\x1b$B";
const std::string kToAscii = "\x1b(B";

TEST(JisToSjisTest, ConvertsTheModesAndEscapes) {
  // Literals are split after a hex escape when a hex digit follows, as in "\x9F" "ab": unsplit,
  // C++ would read the digits as part of the escape. The last case falls between two table ranges,
  // so the arithmetic applies: 0x7D / 2 + 0xB0 = 0xEE and 0x7B + 0x7E = 0xF9.
  struct Case {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"ascii", "+OK ready 123\r\n", "+OK ready 123\r\n"},
      {"kanji", kToKanji + "\x30\x21" + kToAscii + "x", "\x88\x9Fx"},
      {"kanji by ESC $ @", "\x1b$@\x30\x21", "\x88\x9F"},
      {"kanji by ESC & @", "\x1b&@\x30\x21", "\x88\x9F"},
      {"kanji by ESC $ ( D", "\x1b$(D\x30\x21", "\x88\x9F"},
      {"roman by ESC ( J", kToKanji + "\x30\x21\x1b(Jab", "\x88\x9F" "ab"},
      {"kana by ESC ( I", "\x1b(I\x31", "\xB1"},
      {"kana by SO and SI", "\x0e\x31\x0f\x31", "\xB1" "1"},
      {"ESC ( I then SO", "\x1b(I\x0e\x31\x0f\x31", "\xB1" "1"},
      {"SI without SO stays kana", "\x1b(I\x0f", "\x8f"},
      {"unknown escape copied", "\x1b" "xy", "\x1b" "xy"},
      {"pair cut by the end", kToKanji + "\x30\x21\x30", "\x88\x9F"},
      {"IBM row 0x7C start", kToKanji + "\x7c\x71", "\xFA\x40"},
      {"IBM row 0x79 start", kToKanji + "\x79\x21", "\xFA\x5C"},
      {"gap in row 0x7C follows the rule", kToKanji + "\x7c\x7b", "\xEE\xF9"},
  };
  for (const Case& c : cases) {
    std::string got = jis_to_sjis(c.in);
    EXPECT_EQ(hex(got), hex(c.out)) << c.what;
    EXPECT_LE(got.size(), c.in.size()) << c.what;
  }
}

// The IBM extension rows as their table gives them: JIS range to the first
// Shift_JIS code, codes running in parallel.
TEST(JisToSjisTest, MapsTheIbmExtensionRowsByTheirTable) {
  struct Range {
    unsigned first, last, sjis;
  } ranges[] = {
      {0x7921, 0x7943, 0xFA5C}, {0x7944, 0x797E, 0xFA80}, {0x7A21, 0x7A62, 0xFABB}, {0x7A63, 0x7A7E, 0xFB40},
      {0x7B21, 0x7B43, 0xFB5C}, {0x7B44, 0x7B7E, 0xFB80}, {0x7C21, 0x7C62, 0xFBBB}, {0x7C63, 0x7C6E, 0xFC40},
      {0x7C71, 0x7C7A, 0xFA40}, {0x7C7C, 0x7C7E, 0xFA55},
  };
  int checked = 0;
  for (const Range& r : ranges) {
    for (unsigned j = r.first; j <= r.last; ++j) {
      std::string in = kToKanji + static_cast<char>(j >> 8) + static_cast<char>(j & 0xFF);
      unsigned code = r.sjis + (j - r.first);
      std::string want = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
      ASSERT_EQ(hex(jis_to_sjis(in)), hex(want)) << std::hex << j;
      ++checked;
    }
  }
  // The sizes of the ten ranges in order, 373 pairs in all.
  EXPECT_EQ(checked, 35 + 59 + 66 + 28 + 35 + 59 + 66 + 12 + 10 + 3);
}

// Every assigned pair of rows 0x21-0x74, against Python's codecs and iconv.
TEST(JisToSjisTest, AgreesWithPythonAndIconvOnTheStandardRows) {
  ScratchDir dir;
  std::string input;
  for (int j1 = 0x21; j1 <= 0x74; ++j1) {
    for (int j2 = 0x21; j2 <= 0x7E; ++j2) {
      // Each pair returns to ASCII before its newline, so the newline is not taken for half of a
      // character and an unassigned pair spoils only its own line. 84 rows of 94 cells make 7896
      // lines.
      input += kToKanji + static_cast<char>(j1) + static_cast<char>(j2) + kToAscii + "\n";
    }
  }
  spit(dir.file("jis.txt"), input);
  spit(dir.file("oracle.py"),
       "import sys\n"
       "for line in open(sys.argv[1], 'rb').read().split(b'\\n')[:-1]:\n"
       "    try:\n"
       "        print(line.decode('iso2022_jp').encode('shift_jis').hex())\n"
       "    except (UnicodeDecodeError, UnicodeEncodeError):\n"
       "        print('-')\n");
  std::string python;
  ASSERT_EQ(run(std::string(TLV_PYTHON) + " " + dir.file("oracle.py") + " " + dir.file("jis.txt"), &python), 0);
  std::istringstream py_lines(python);
  // iconv, one line per pair; a pair it cannot convert gives an empty line.
  std::string iconv_out;
  // The exit code may be non-zero just because -c dropped characters, so output is what tells
  // whether iconv works here.
  bool have_iconv = run("iconv -c -f ISO-2022-JP -t SHIFT_JIS " + dir.file("jis.txt") + " 2>/dev/null", &iconv_out) >= 0 &&
                    !iconv_out.empty();
  std::istringstream iconv_lines(iconv_out);

  int compared = 0, by_iconv = 0;
  std::istringstream in_lines(input);
  std::string line, py, iv;
  while (std::getline(in_lines, line)) {
    ASSERT_TRUE(std::getline(py_lines, py));
    // Read before the skip below, or the three streams would fall out of step.
    if (have_iconv) std::getline(iconv_lines, iv);
    if (py == "-") continue;
    std::string got = hex(jis_to_sjis(line));
    ASSERT_EQ(got, py) << hex(line);
    if (have_iconv && !iv.empty()) {
      // iconv gives raw bytes where the Python script prints hex already.
      ASSERT_EQ(got, hex(iv)) << hex(line);
      ++by_iconv;
    }
    ++compared;
  }
  // The assigned pairs among the 7896; the other 1017 came back as "-".
  EXPECT_EQ(compared, 6879);
  if (have_iconv) {
    EXPECT_EQ(by_iconv, 6879);
  }
}

}  // namespace
}  // namespace tlv
