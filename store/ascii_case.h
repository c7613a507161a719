// ASCII letters compared and folded without regard to case: keys, commands,
// tag and attribute names, extensions. A two-byte Shift_JIS character is
// compared and kept byte for byte: its second byte may look like a letter.
#pragma once

#include <string>
#include <string_view>

namespace tlv {

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// a and b are equal but for the case of ASCII letters.
bool ascii_equals_nocase(std::string_view a, std::string_view b);
// text begins with prefix, ASCII case ignored.
bool ascii_starts_with_nocase(std::string_view text, std::string_view prefix);
// text with its ASCII letters lower-cased, two-byte characters kept.
std::string ascii_lowered(std::string_view text);

}  // namespace tlv
