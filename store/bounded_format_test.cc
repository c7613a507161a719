/*
 * Runs each bounded formatter beside its unbounded counterpart, whose output gives the exact
 * length from which the failing and the passing limit are computed.
 */
#include "store/bounded_format.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "store/codes.h"
#include "store/data_format.h"

namespace tlv {
namespace {

TEST(BoundedFormat, ALineThatWouldPassTheLimitIsRefusedWhole) {
  // Must outlive `cases`, whose lambdas capture it by reference.
  DataSubObject sub{"attach", {{"a", false}, {"b", true}}};
  struct Case {
    const char* name;
    std::function<int(std::string&, std::size_t)> bounded;
    std::function<int(std::string&)> plain;
  };
  const Case cases[] = {
      {"object", [](std::string& o, std::size_t n) { return format_object_line(o, "12", n); },
       [](std::string& o) { return format_object_line(o, "12"); }},
      {"field", [](std::string& o, std::size_t n) { return format_field(o, "memo", "a\nb", n); },
       [](std::string& o) { return format_field(o, "memo", "a\nb"); }},
      {"sub", [&](std::string& o, std::size_t n) { return format_sub_object(o, sub, n); },
       [&](std::string& o) { return format_sub_object(o, sub); }},
      {"end", [](std::string& o, std::size_t n) { return format_end_line(o, n); },
       [](std::string& o) { return format_end_line(o); }},
  };
  for (const Case& c : cases) {
    std::string line;
    ASSERT_EQ(c.plain(line), 0) << c.name;
    const std::string head = "xyz";
    std::string out = head;
    // The limit counts the text already in `out`, not just the new line: with a 10-byte line after
    // "xyz", 12 is refused and 13 accepted.
    EXPECT_EQ(c.bounded(out, head.size() + line.size() - 1), kFormatOverflow) << c.name;
    EXPECT_EQ(out, head) << c.name;
    // Goes on with the same `out`, so a refusal that left a partial line behind would spoil this
    // result too.
    EXPECT_EQ(c.bounded(out, head.size() + line.size()), 0) << c.name;
    EXPECT_EQ(out, head + line) << c.name;
  }
}

TEST(BoundedFormat, AForgedLineKeepsItsOwnCode) {
  std::string out;
  EXPECT_EQ(format_field(out, "a=b", "x", 1000), kNotAllowed);
  // Not even an empty line fits a limit of 0, yet the refused id is what gets reported, ahead of
  // kFormatOverflow.
  EXPECT_EQ(format_object_line(out, "1\n2", 0), kNotAllowed);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace tlv
