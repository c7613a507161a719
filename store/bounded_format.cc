/*
 * Appends pieces of the data format to a caller's string under a size limit, each function passing
 * its overload without a limit to one shared helper that does the check.
 */
#include "store/bounded_format.h"

#include "store/data_format.h"

namespace tlv {
namespace {

// Builds the line apart, so that a refused line leaves no partial text.
template <class F>
int append_bounded(std::string& out, std::size_t limit, F&& format) {
  return no_throw([&]() -> int {
    std::string line;
    if (int rc = format(line); rc != 0) return rc;
    // The limit covers what out already holds: with 90 bytes there and a limit of 100, a 10-byte
    // line fits and an 11-byte one is refused.
    if (out.size() + line.size() > limit) return kFormatOverflow;
    out += line;
    return 0;
  });
}

}  // namespace

int format_object_line(std::string& out, std::string_view id, std::size_t limit) {
  return append_bounded(out, limit, [&](std::string& line) { return format_object_line(line, id); });
}

int format_field(std::string& out, std::string_view key, std::string_view value, std::size_t limit) {
  return append_bounded(out, limit, [&](std::string& line) { return format_field(line, key, value); });
}

// The sub-object is measured as one piece, so it goes in whole or not at all.
int format_sub_object(std::string& out, const DataSubObject& sub, std::size_t limit) {
  return append_bounded(out, limit, [&](std::string& line) { return format_sub_object(line, sub); });
}

int format_end_line(std::string& out, std::size_t limit) {
  return append_bounded(out, limit, [&](std::string& line) { return format_end_line(line); });
}

}  // namespace tlv
