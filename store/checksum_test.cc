/*
 * Checks crc32c against known values, then its chaining across runs and its response to single
 * flipped bits.
 */
#include "store/checksum.h"

#include <gtest/gtest.h>

#include <string>

namespace tlv {
namespace {

TEST(Crc32cTest, MatchesTheStandardCheckValues) {
  EXPECT_EQ(crc32c(0, ""), 0u);
  EXPECT_EQ(crc32c(0, "123456789"), 0xe3069283u);
  // 32 bytes of zeros and of 0xff (RFC 3720, B.4).
  EXPECT_EQ(crc32c(0, std::string(32, '\0')), 0x8a9136aau);
  EXPECT_EQ(crc32c(0, std::string(32, '\xff')), 0x62a8ab43u);
}

TEST(Crc32cTest, RunsFedOneAfterTheOtherGiveTheChecksumOfTheWhole) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(i * 37 + 11));
  const std::uint32_t whole = crc32c(0, bytes);
  // The cuts straddle the eight-byte step: 7 uses only the byte loop, 8 only the wide step, 9
  // both. Cuts 0 and 1000 make one run empty, which must leave the checksum as it was.
  for (std::size_t cut : {0u, 1u, 7u, 8u, 9u, 500u, 999u, 1000u}) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(crc32c(crc32c(0, bytes.substr(0, cut)), bytes.substr(cut)), whole);
  }
}

TEST(Crc32cTest, EveryOneBitChangeIsSeen) {
  // 100 bytes make twelve eight-byte steps and four single ones, so the flips reach both loops.
  const std::string bytes(100, 'a');
  const std::uint32_t good = crc32c(0, bytes);
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string bad = bytes;
      bad[at] = static_cast<char>(bad[at] ^ (1 << bit));
      EXPECT_NE(crc32c(0, bad), good) << at << "/" << bit;
    }
  }
}

}  // namespace
}  // namespace tlv
