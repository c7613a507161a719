/*
 * Runs value types with different range rules through a table of two texts set in turn, comparing
 * the code and the text left behind. A second test covers what reset stores and what a new value
 * holds.
 */
#include "store/int_range_value.h"

#include <gtest/gtest.h>

#include <memory>

#include "store/codes.h"

namespace tlv {
namespace {

using OneToThree = IntRangeValue<1, 3>;
using KeepsRefused = IntRangeValue<0, 2, KeepRefused, ResetTo<2>>;
using EmptyAsTwo = IntRangeValue<0, 4, ResetTo<1>, EmptyAs<2>>;
using Count = IntRangeValue<0, 100, Over<IntegerValue>>;
using Strict = IntRangeValue<1, 2, ResetTo<1>, ResetOnBaseRefusal>;

struct Case {
  const char* name;
  std::unique_ptr<FieldValue> (*make)();
  // Must be accepted by the row's type, as the loop stops the test otherwise.
  const char* before;  // set first, 0 expected
  const char* text;
  int rc;
  const char* after;
};

// One instance per value type, so that a row can name its type through a plain function pointer.
template <class V>
std::unique_ptr<FieldValue> make() {
  return std::make_unique<V>();
}

TEST(IntRangeValueTest, AcceptsItsRangeAndRefusesTheRestAsTheRangeSays) {
  // With EmptyAsTwo an empty text reads 0, lies in 0 to 4 and becomes "2", while "-1" is refused
  // and leaves the default "1". "00000001" is refused by the base before the range is looked at,
  // so OneToThree keeps "2" and Strict, with its extra rule, resets to "1".
  const Case cases[] = {
      {"inside", make<OneToThree>, "2", "3", 0, "3"},
      {"the reading counts, not the text", make<OneToThree>, "2", "1abc", 0, "1abc"},
      {"below, reset to empty", make<OneToThree>, "2", "0", kNotAllowed, ""},
      {"above, reset to empty", make<OneToThree>, "2", "4", kNotAllowed, ""},
      {"empty reads 0: refused", make<OneToThree>, "2", "", kNotAllowed, ""},
      {"refused text kept", make<KeepsRefused>, "1", "7", kNotAllowed, "7"},
      {"empty stored as its stand-in", make<EmptyAsTwo>, "4", "", 0, "2"},
      {"refused: reset to the default", make<EmptyAsTwo>, "4", "-1", kNotAllowed, "1"},
      {"too long for a code: before the range", make<OneToThree>, "2", "00000001", kTooLong, "2"},
      {"integer rule first, text kept", make<Count>, "5", "x", kNotNumber, "5"},
      {"integer beyond the range", make<Count>, "5", "101", kNotAllowed, ""},
      {"integer blanks dropped", make<Count>, "5", "100 ", 0, "100"},
      {"too long: reset as well", make<Strict>, "2", "00000001", kTooLong, "1"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<FieldValue> v = c.make();
    ASSERT_EQ(v->set(c.before), 0) << c.name;
    EXPECT_EQ(v->set(c.text), c.rc) << c.name;
    EXPECT_STREQ(v->c_str(), c.after) << c.name;
  }
}

TEST(IntRangeValueTest, ResetStoresTheDefaultOrEmpties) {
  KeepsRefused two;
  EXPECT_EQ(two.reset(), 0);
  EXPECT_STREQ(two.c_str(), "2");
  // The constructor alone must store the "4": no set or reset is called on this const value.
  const IntRangeValue<1, 4, ResetTo<4>, StartsAtDefault> made;
  EXPECT_STREQ(made.c_str(), "4");
  OneToThree none;
  EXPECT_STREQ(none.c_str(), "");
  ASSERT_EQ(none.set("3"), 0);
  EXPECT_EQ(none.reset(), 0);
  EXPECT_STREQ(none.c_str(), "");
}

}  // namespace
}  // namespace tlv
