#include "store/ascii_case.h"

#include <gtest/gtest.h>

#include <string>

namespace tlv {
namespace {

TEST(AsciiCase, LettersMatchInEitherCaseAndNothingElseDoes) {
  struct Case {
    std::string a, b;
    bool equal, prefix;  // a equals b; a begins with b
  } cases[] = {
      {"Content-Type", "content-TYPE", true, true},
      {"s_OK.x", "s_ok", false, true},
      {"s_ok", "s_ok.x", false, false},
      {"", "", true, true},
      {"abc", "", false, true},
      {"[", "{", false, false},            // 0x5B and 0x7B differ by 32 but are no letters
      {"@", "`", false, false},
      {"\xC1", "\xE1", false, false},      // single-byte letters of other codes stay apart
      {"\x82\x60", "\x82\x81", false, false},  // full-width A and a
      {"\x83\x41", "\x83\x61", false, false},  // a trail byte that looks like a letter
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ascii_equals_nocase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(ascii_starts_with_nocase(c.a, c.b), c.prefix) << c.a << " / " << c.b;
  }
  EXPECT_EQ(ascii_lowered("Mixed-CASE 09 \x82\x60\x83\x41"), "mixed-case 09 \x82\x60\x83\x41");
}

}  // namespace
}  // namespace tlv
