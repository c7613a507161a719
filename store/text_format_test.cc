/*
 * Checks that str_format keeps the whole result, from an empty text through 10002 characters to
 * one that ends in a NUL.
 */
#include "store/text_format.h"

#include <gtest/gtest.h>

#include <string>

namespace tlv {
namespace {

TEST(TextFormat, GivesTheWholeTextWhateverItsLength) {
  EXPECT_EQ(str_format("%s=%d", "a", 5), "a=5");
  EXPECT_EQ(str_format("%s", ""), "");
  const std::string long_text(10000, 'x');
  EXPECT_EQ(str_format("[%s]", long_text.c_str()), "[" + long_text + "]");
  EXPECT_EQ(str_format("%c%c", 'a', '\0').size(), 2u);  // a NUL inside counts
}

}  // namespace
}  // namespace tlv
