// printf into a text of exactly the length the result needs.
#pragma once

#include <cstdarg>
#include <string>

namespace tlv {

// The formatted text; empty when formatting fails. Throws std::bad_alloc
// as std::string does: callers inside no_throw map it to -10.
std::string str_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with the arguments as a va_list, which it leaves unconsumed for
// the caller (it works on copies).
std::string str_vformat(const char* format, va_list args);

}  // namespace tlv
