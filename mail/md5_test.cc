/*
 * Checks the hexadecimal digest, and through it the padding and block loop, against known answers
 * for fixed texts.
 */
#include "mail/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace tlv {
namespace {

TEST(Md5Test, GivesTheDigestsOfTheReferenceSuite) {
  struct Case {
    std::string input, digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // The inputs reach different paths: the empty one is padding alone, 62 characters need two
  // padding blocks, and 80 make one whole block plus 16 bytes.
  for (const Case& c : cases) EXPECT_EQ(md5_hex(c.input), c.digest) << c.input;
}

TEST(Md5Test, PadsEveryLengthAroundTheBlockBoundaryAlike) {
  // 55, 56 and 64 bytes take one or two padding blocks; checked against
  // digests of the same texts made elsewhere.
  EXPECT_EQ(md5_hex(std::string(55, 'a')), "ef1772b6dff9a122358552954ad0df65");
  EXPECT_EQ(md5_hex(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
  // Here nothing is left over, so the padding block holds only the marker, zeros and the length.
  EXPECT_EQ(md5_hex(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
}

// APOP hashes the server's timestamp, angle brackets included, with the shared secret directly
// behind it.
TEST(Md5Test, GivesTheApopDigestOfTheProtocolExample) {
  EXPECT_EQ(md5_hex("<1896.697170952@dbc.mtview.ca.us>tanstaaf"), "c4c9334bac560ecc979e58001b3e22fb");
}

}  // namespace
}  // namespace tlv
