/*
 * Formats in two passes, each over its own copy of the arguments: one measures, one writes.
 */
#include "store/text_format.h"

#include <cstdio>

namespace tlv {

std::string str_vformat(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  const int n = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (n <= 0) return {};
  // The second pass also writes a closing NUL: "a=5" takes 4 bytes, then is cut to 3.
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  va_list write;
  va_copy(write, args);
  std::vsnprintf(text.data(), text.size(), format, write);
  va_end(write);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

std::string str_format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = str_vformat(format, args);
  va_end(args);
  return text;
}

}  // namespace tlv
