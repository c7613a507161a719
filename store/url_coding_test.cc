/*
 * Checks URL decoding, encoding, splitting and cookie reading against tables of cases, and the
 * coding also against random input. One random test feeds encoded text back through the decoder;
 * another hands the results to a Python script, so that an error shared by encoder and decoder
 * would still show. The cookie tests put their header into the environment through a fixture,
 * which resets the process state after each test.
 */
#include "store/process_state_test_support.h"
#include "store/url_coding.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "store/sjis_test_support.h"

namespace tlv {
namespace {

using testsupport::to_hex;

using testsupport::kHyou;
using testsupport::kSo;

// The decoder works in place, so the text is taken by value: the table entries stay unchanged and
// can still be printed when a case fails.
std::string decoded(std::string text) {
  cgi_url_decode(text);
  return text;
}

TEST(UrlDecode, TurnsEscapesAndPlusSignsIntoBytes) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"%41%2b+x", "A+ x"},
      {"%95%5C", kHyou},
      {"%e3%81%82", "\xE3\x81\x82"},
      {"a+%20b", "a  b"},
      {"%00", "%00"},         // never a NUL inside a value
      {"a%00b%41", "a%00bA"},
      {"%G0", "%G0"},         // only hexadecimal digits make an escape
      {"%zz", "%zz"},
      {"a=%G=x", "a=%G=x"},   // no CR out of "%G="
      {"%G=%G:", "%G=%G:"},
      {"%4g%41", "%4gA"},
      {"%4", "%4"},           // an unfinished escape stays
      {"ab%", "ab%"},
      {"%%41", "%A"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(decoded(c.in), c.out) << c.in;
}

TEST(UrlDecode, HexPairTakesAnyCharacterAsADigit) {
  struct Case { char high, low; int value; };
  // "z" counts as "Z", 90 - 55 = 35, so "zz" gives 16 * 35 + 35 = 595, which is 0x253 and leaves
  // 0x53 as one byte.
  const Case cases[] = {{'4', '1', 0x41}, {'f', 'F', 0xFF}, {'a', '0', 0xA0},
                        {'0', '0', 0x00}, {'G', '0', 0x00}, {'z', 'z', 0x53}};
  for (const Case& c : cases) EXPECT_EQ(cgi_hex_pair(c.high, c.low), c.value) << c.high << c.low;
}

TEST(UrlEncode, KeepsOnlyLettersAndDigits) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {" \xE1", "+%E1"},      // a blank and an accented letter of a single-byte code
      {kHyou, "%95%5C"},      // a two-byte character is two escapes
      {"aZ09", "aZ09"},
      {"_.-~*", "%5F%2E%2D%7E%2A"},
      {"a=b&c", "a%3Db%26c"},
      {std::string("\0\xFF", 2), "%00%FF"},
      {"", ""},
  };
  // A "?" can stand for a failed encoding because the encoder would write that byte as "%3F", so
  // it never equals an expected text.
  for (const Case& c : cases) EXPECT_EQ(cgi_url_encode(c.in).value_or("?"), c.out) << c.in;
}

TEST(UrlEncode, EscapeExceptKeepsOnlyTheNamedBytes) {
  struct Case { std::string in, kept, out; };
  // With "%" among the kept bytes the escape "%41" passes through; without it the result would be
  // "%2541", an escape of the escape.
  const Case cases[] = {
      {"&id=4&n=%41", "&=%", "&id=4&n=%41"},
      {"a b\"<'>", "&=", "a%20b%22%3C%27%3E"},  // a blank is never a "+" here
      {kHyou, "&=", "%95%5C"},
      {"", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cgi_url_escape_except(c.in, c.kept), c.out) << c.in;
}

TEST(UrlEncode, RoundTripsRandomBytes) {
  testsupport::Cp932Generator gen(7);
  for (int round = 0; round < 500; ++round) {
    std::string bytes;
    // The bytes run from 1 to 255. NUL is left out because it would not come back: it encodes to
    // "%00", which the decoder leaves as three characters.
    for (std::size_t i = 0, n = gen.pick(40); i < n; ++i) bytes += static_cast<char>(1 + gen.pick(255));
    std::string encoded = cgi_url_encode(bytes).value_or("?");
    EXPECT_EQ(decoded(encoded), bytes) << to_hex(bytes);
  }
}

// Python's urllib.parse as the reference: quote_plus leaves "_.-~" as they
// are where this system escapes them; everything else must match exactly.
constexpr std::string_view kUrlCheckScript = R"PY(
import sys
from urllib.parse import quote_plus, unquote_to_bytes

def check(f):
    kind, a, b = f[0], f[1][1:], f[2][1:]
    if kind == 'enc':
        raw = bytes.fromhex(a)
        want = quote_plus(raw, safe='')
        for c in '_.-~':
            want = want.replace(c, '%%%02X' % ord(c))
        return b == want and unquote_to_bytes(b.replace('+', ' ')) == raw
    return unquote_to_bytes(a.replace('+', ' ')) == bytes.fromhex(b)
)PY";

// Mixes plain characters, broken escapes and valid ones in either letter case. A broken piece may
// join with what follows: "%4" and then "a" read as the valid "%4a". That is harmless, since both
// decoders see the same text, and no broken piece can grow into "%00".
std::string random_well_formed(testsupport::Cp932Generator& gen) {
  static const char kPlain[] = "abcXYZ019+*_.-~!'()/:;=&?,@$";
  static const char kHexDigits[] = "0123456789abcdefABCDEF";
  // A "%" without two hexadecimal digits stays, as urllib leaves it.
  static const char* const kBroken[] = {"%G=", "%zz", "%4", "%g0", "%:1"};
  std::string out;
  for (std::size_t i = 0, n = gen.pick(30); i < n; ++i) {
    std::size_t kind = gen.pick(3);
    if (kind == 0) {
      // The size of the array includes its closing NUL, hence the minus one.
      out += kPlain[gen.pick(sizeof(kPlain) - 1)];
      continue;
    }
    if (kind == 1 && gen.pick(3) == 0) {
      out += kBroken[gen.pick(std::size(kBroken))];
      continue;
    }
    std::string escape;
    // Draws again on "%00", the one escape where the two decoders differ: urllib turns it into a
    // NUL byte.
    do {
      escape = std::string("%") + kHexDigits[gen.pick(22)] + kHexDigits[gen.pick(22)];
    } while (cgi_hex_pair(escape[1], escape[2]) == 0);  // "%00" stays as written
    out += escape;
  }
  return out;
}

TEST(UrlCoding, AgreesWithPythonUrllib) {
  testsupport::TempDir dir;
  testsupport::Cp932Generator gen(11);
  std::string lines;
  for (int round = 0; round < 400; ++round) {
    std::string bytes;
    // NUL is allowed here, unlike in the round trip, because the script compares the encoded text
    // with the raw bytes and our decoder takes no part.
    for (std::size_t i = 0, n = gen.pick(30); i < n; ++i) bytes += static_cast<char>(gen.pick(256));
    // The "x" in front of each field keeps an empty one visible; the script cuts it off again.
    // Neither the encoder's output nor the generated text holds a blank, so blanks only part the
    // fields.
    lines += "enc x" + to_hex(bytes) + " x" + cgi_url_encode(bytes).value_or("?") + "\n";
    std::string encoded = random_well_formed(gen);
    lines += "dec x" + encoded + " x" + to_hex(decoded(encoded)) + "\n";
  }
  // The lines of all rounds, two from each, go to Python in one call after the loop.
  testsupport::expect_python_accepts(dir, kUrlCheckScript, lines);
}

TEST(UrlCoding, FormatsThenEncodesWithinTheSize) {
  // "a b=5" encodes to seven bytes: size 8 takes it, size 7 refuses it, since the result must be
  // strictly shorter.
  EXPECT_EQ(cgi_format_url_encoded(8, "%s=%d", "a b", 5), "a+b%3D5");
  EXPECT_EQ(cgi_format_url_encoded(7, "%s=%d", "a b", 5), "");
  EXPECT_EQ(cgi_format_url_encoded(100, "%s", kHyou.c_str()), "%95%5C");
  EXPECT_EQ(cgi_format_url_encoded(1, "%s", ""), "");
}

TEST(UrlCoding, SplitAtMovesThePartBeforeTheDelimiter) {
  struct Case { std::string text; char delimiter; std::string out, rest; int result; };
  // The second byte of kHyou is 0x5C, the code of the backslash. A plain byte search would split
  // the character there; stepping over pairs finds no delimiter and moves the whole text.
  const Case cases[] = {
      {"a=b=c", '=', "a", "b=c", 1},
      {"ab", '=', "ab", "", 0},
      {"=", '=', "", "", 1},
      {"", '&', "", "", 0},
      {kSo + "\\x", '\\', kSo, "x", 1},   // the trail byte is no delimiter
      {kHyou, '\\', kHyou, "", 0},
      {"x=\x81; User=abc", ';', "x=\x81", " User=abc", 1},  // ASCII delimiters are no trail bytes
      {"\x9F&b", '&', "\x9F", "b", 1},
      {"\xE0=b", '=', "\xE0", "b", 1},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    // The old content must be gone in every case, also when the input is empty or has no
    // delimiter.
    std::string out = "old";
    EXPECT_EQ(cgi_split_at(out, text, c.delimiter), c.result) << to_hex(c.text);
    EXPECT_EQ(out, c.out) << to_hex(c.text);
    EXPECT_EQ(text, c.rest) << to_hex(c.text);
  }
}

class Cookies : public ::testing::Test {
 protected:
  // Without the reset a header set by one test could still be there for the next.
  void TearDown() override { platform::testing::reset_process_state(); }
  void set_cookie_header(std::optional<std::string> header) {
    std::vector<std::pair<std::string, std::string>> env;
    // No header means the variable is not set at all, which differs from a header that is set but
    // empty.
    if (header) env.emplace_back("HTTP_COOKIE", *header);
    platform::testing::set_env(env);
  }
};

TEST_F(Cookies, FirstValueIsCopiedWhenPresent) {
  set_cookie_header("User=abc; fldlang=en");
  std::string out = "old";
  EXPECT_EQ(cgi_cookie_value("fldlang", out), 1);
  EXPECT_EQ(out, "en");
  out = "old";
  EXPECT_EQ(cgi_cookie_value("User", out), 1);
  EXPECT_EQ(out, "abc");
  out = "old";
  // "lang" must not match the end of "fldlang": names are compared whole, and out keeps its old
  // text when nothing matches.
  EXPECT_EQ(cgi_cookie_value("lang", out), 0);
  EXPECT_EQ(out, "old");
  EXPECT_EQ(cgi_cookie_value("user", out), 0);  // names are case-sensitive
  EXPECT_EQ(out, "old");
}

TEST_F(Cookies, EmptyValueIsCopiedButAnswersZero) {
  set_cookie_header("a=; b=1");
  std::string out = "old";
  // The answer is the same 0 as for a missing cookie; only the emptied out shows that the cookie
  // was there.
  EXPECT_EQ(cgi_cookie_value("a", out), 0);
  EXPECT_EQ(out, "");
}

TEST_F(Cookies, MissingHeaderGivesNothing) {
  set_cookie_header(std::nullopt);
  // The list must be emptied even when there is no header, so that values of an earlier call do
  // not pass for cookies.
  std::vector<std::string> values{"stale"};
  EXPECT_EQ(cgi_cookie_values("User", values), 0);
  EXPECT_TRUE(values.empty());
  std::string out = "old";
  EXPECT_EQ(cgi_cookie_value("User", out), 0);
  EXPECT_EQ(out, "old");
}

TEST_F(Cookies, ValuesOfEveryMatchInHeaderOrder) {
  struct Case { std::string header, name; std::vector<std::string> values; };
  // In "b=1;a=2" the second piece is "a=2", whose name lacks the leading blank of the pattern "
  // a", so it does not match. In "x=\x81; User=abc" a search stepping over pairs would take the
  // ";" for a second byte and lose the User cookie.
  const Case cases[] = {
      {"a=1; b=2; a=3", "a", {"1", "3"}},
      {"a=x=y", "a", {"x=y"}},             // split at the first "=" only
      {"a= x %41", "a", {" x %41"}},       // neither trimmed nor decoded
      {"b=1;a=2", "a", {}},                // no blank after the ";"
      {"xa=1; ax=2", "a", {}},
      {"a; b=1", "a", {""}},               // a cookie without "="
      {"", "a", {}},
      {"a=" + kSo + "; b=" + kHyou, "b", {kHyou}},
      {"x=\x81; User=abc", "User", {"abc"}},  // a lone lead byte hides no ";"
  };
  for (const Case& c : cases) {
    set_cookie_header(c.header);
    std::vector<std::string> values;
    EXPECT_EQ(cgi_cookie_values(c.name, values), static_cast<int>(c.values.size())) << c.header;
    EXPECT_EQ(values, c.values) << c.header;
  }
}

}  // namespace
}  // namespace tlv
