/*
 * Checks the scrambler from both ends: fixed scrambled texts must give their known plain texts,
 * and fresh scrambles must come back to what went in. Scrambling draws random rotations and
 * fillers, so tests that look for variety repeat it often and check the set of results, not one
 * exact text. The rest covers the 255-byte limit, empty texts and input that must be refused.
 */
#include "records/password_scrambler.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "records/codes.h"

namespace tlv {
namespace {

// Printable ASCII without blanks, and as long as two or three characters per
// plain byte.
void expect_scrambled_form(const std::string& scrambled, std::size_t plain_length) {
  EXPECT_GE(scrambled.size(), 2 * plain_length);
  EXPECT_LE(scrambled.size(), 3 * plain_length);
  for (char c : scrambled) {
    EXPECT_TRUE(c > 0x20 && c < 0x7F) << "byte " << static_cast<int>(static_cast<unsigned char>(c));
  }
}

// Returns a copy, since the scrambler wipes its buffers when it goes out of scope here.
std::string unscrambled(const std::string& scrambled) {
  PasswordScrambler s;
  EXPECT_EQ(s.set_scrambled(scrambled), 0);
  EXPECT_EQ(s.unscramble(), 0) << scrambled;
  return s.plain();
}

// Stored passwords and live cookies were scrambled with these tables: a
// change to them must fail here, whatever the round trips say.
TEST(PasswordScramblerTest, FixedScramblesUnscrambleToTheirPlainTexts) {
  // The plain text is a std::string with a given length because one case holds a NUL byte, where a
  // C string would end.
  struct Case {
    const char* scrambled;
    std::string plain;
  } cases[] = {
      {"DGXs9Nt6GXskVt", "secret"},      // rotations 0, 1, 2, fillers between
      {"DGg3vD36Gg3v3Gv", "secret"},     // no rotation
      {"9sNt34UY8nNn4eOW", "secret"},    // two bits everywhere
      {"6cZ3mst3cvZ3mVtScvT3astrcZ3FsScvZ3FsScvC3KmstDcx3", "20240607370000001234"},  // a session key
      {"g6vxFFvbi", std::string("\x95\x5C\x00\xFF", 4)},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(unscrambled(c.scrambled), c.plain) << c.scrambled;
}

TEST(PasswordScramblerTest, ScrambleOfAByteIsOneOfItsThreeFixedGroups) {
  // "A" rotated by 0, 1 or 2 bits; the first two groups end in a filler.
  const std::string fillers = "vVWBHKzOd18Qyt";
  std::set<std::string> seen;
  for (int round = 0; round < 60; ++round) {
    const std::string s = PasswordScrambler("A").scrambled();
    const std::string group = s.substr(0, 2);
    // "A" is 0x41. Unrotated, low nibble 1 and high nibble 4 give "Mo"; one bit makes 0x82 and
    // "CN"; two bits make 0x05 and "jv". The codes of M and C are odd, so a filler follows; that
    // of j is even.
    if (group == "jv") {
      EXPECT_EQ(s, "jv");
    } else {
      EXPECT_TRUE(group == "Mo" || group == "CN") << s;
      ASSERT_EQ(s.size(), 3u) << s;
      EXPECT_NE(fillers.find(s[2]), std::string::npos) << s;
    }
    seen.insert(group);
  }
  // Sixty draws miss one of three rotations less than once in a million runs. A failing random
  // source would show here, as its zeros give rotation 0 alone.
  EXPECT_EQ(seen.size(), 3u);
}

TEST(PasswordScramblerTest, RoundTripsEverySingleByte) {
  std::set<char> first_characters;
  for (int b = 0; b < 256; ++b) {
    const std::string plain(1, static_cast<char>(b));
    // Several scrambles, so that each rotation count is likely to be drawn.
    for (int round = 0; round < 12; ++round) {
      PasswordScrambler s(plain);
      expect_scrambled_form(s.scrambled(), 1);
      EXPECT_EQ(unscrambled(s.scrambled()), plain) << "byte " << b;
      first_characters.insert(s.scrambled()[0]);
    }
  }
  // Sixteen nibbles under each of the three rotation counts.
  EXPECT_EQ(first_characters.size(), 48u);
}

TEST(PasswordScramblerTest, RoundTripsRandomTexts) {
  // The fixed seed repeats the plain texts from run to run; the scrambler's own noise still
  // varies.
  std::mt19937 rng(20240607);
  for (int round = 0; round < 300; ++round) {
    // Lengths run from 0 to 255, the most the scrambler keeps, so no text is cut and plain() must
    // match in full.
    std::string plain(rng() % 256, '\0');
    for (char& c : plain) c = static_cast<char>(rng() % 256);
    PasswordScrambler s(plain);
    ASSERT_EQ(s.plain(), plain);
    expect_scrambled_form(s.scrambled(), plain.size());
    EXPECT_EQ(unscrambled(s.scrambled()), plain);
  }
}

TEST(PasswordScramblerTest, ScramblesOfOneTextDifferAndAllUnscrambleToIt) {
  const std::string plain = "20240607370000001234";
  std::set<std::string> seen;
  for (int round = 0; round < 20; ++round) {
    PasswordScrambler s(plain);
    seen.insert(s.scrambled());
    EXPECT_EQ(unscrambled(s.scrambled()), plain);
  }
  // Asks for just two different texts in twenty, since two scrambles may by chance be equal.
  EXPECT_GT(seen.size(), 1u);
}

TEST(PasswordScramblerTest, KeepsAtMost255BytesWithoutSplittingACharacter) {
  PasswordScrambler whole(std::string(300, 'a'));
  EXPECT_EQ(whole.plain(), std::string(255, 'a'));
  EXPECT_EQ(unscrambled(whole.scrambled()), std::string(255, 'a'));

  // A two-byte character (hyou) across the limit is left out whole.
  PasswordScrambler cut(std::string(254, 'a') + "\x95\x5C" + "b");
  // Byte 255 would be the first half of the character, so it is dropped and 254 bytes remain; the
  // "b" does not move up.
  EXPECT_EQ(cut.plain(), std::string(254, 'a'));
}

TEST(PasswordScramblerTest, EmptyTextsStayEmpty) {
  PasswordScrambler s("");
  EXPECT_EQ(s.scrambled(), "");
  EXPECT_EQ(s.unscramble(), 0);
  EXPECT_EQ(s.plain(), "");
}

TEST(PasswordScramblerTest, RefusesWhatNoScrambleGives) {
  PasswordScrambler valid("x");
  // Two or three characters long, depending on the draw; the cases below hold for both lengths.
  const std::string group = valid.scrambled();
  std::string pair;  // a two-character group
  for (int b = 0; pair.empty() && b < 256; ++b) {
    PasswordScrambler one(std::string(1, static_cast<char>(b)));
    if (one.scrambled().size() == 2) pair = one.scrambled();
  }
  ASSERT_FALSE(pair.empty());
  std::string too_many;
  // Pairs are needed here: 256 of them make 512 characters, which set_scrambled accepts, so
  // unscramble has to refuse the 256th byte. Groups of three would make 768, over the limit of
  // 765, and be refused too early.
  for (int i = 0; i < 256; ++i) too_many += pair;
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"a lone first character", group.substr(0, 1)},
      {"a group cut short", group + group.substr(0, 1)},
      {"a blank", group + " " + group},
      {"a character outside the tables", group + "!!"},
      {"a byte above 0x7F", group + "\x95\x5C"},
      {"a NUL byte", group + std::string(2, '\0')},
      {"more groups than 255 plain bytes", too_many},
  };
  for (const Case& c : cases) {
    PasswordScrambler s("left over");
    ASSERT_EQ(s.set_scrambled(c.text), 0) << c.what;
    EXPECT_EQ(s.unscramble(), kNotScrambled) << c.what;
    // Several cases begin with a whole group, which is unscrambled before the bad part is met;
    // that partial plain text must be gone as well.
    EXPECT_EQ(s.plain(), "") << c.what;
  }
}

TEST(PasswordScramblerTest, RefusesAScrambledTextLongerThanAnyScramble) {
  PasswordScrambler s("keep");
  const std::string before = s.scrambled();
  // 766 is one more than 3 * 255. The length is checked before anything is wiped, so both buffers
  // keep their texts.
  EXPECT_EQ(s.set_scrambled(std::string(766, 'S')), kTooLong);
  EXPECT_EQ(s.scrambled(), before);
  EXPECT_EQ(s.plain(), "keep");
}

// One scramble per byte value: its rotation is left to chance, but the rule must hold for
// whichever is drawn.
TEST(PasswordScramblerTest, FillerFollowsExactlyAnOddFirstCharacter) {
  for (int b = 0; b < 256; ++b) {
    PasswordScrambler s(std::string(1, static_cast<char>(b)));
    const std::string& t = s.scrambled();
    const bool odd = (static_cast<unsigned char>(t[0]) & 1) != 0;
    EXPECT_EQ(t.size(), odd ? 3u : 2u) << "byte " << b;
  }
}

}  // namespace
}  // namespace tlv
