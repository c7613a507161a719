// Shift_JIS text utilities. Every text of the system is Shift_JIS bytes;
// lengths are byte counts, and no cut, search or split lands on the second
// byte of a two-byte character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tlv {

// True for the first byte of a two-byte character: 0x80-0xA0 and 0xE0-0xFF
// (0xA1-0xDF are single-byte katakana).
constexpr bool sjis_is_lead(unsigned char c) {
  return c >= 0x80 && (c <= 0xA0 || c >= 0xE0);
}
constexpr bool sjis_is_lead(char c) { return sjis_is_lead(static_cast<unsigned char>(c)); }

// True for a byte that can be the second of a two-byte character: 0x40-0x7E
// and 0x80-0xFC ("\\" among them, never "," "/" or a quote).
constexpr bool sjis_is_trail(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

// The length of the character at pos (below text's size): 2 for a lead byte
// followed by a byte that can trail it, else 1. A stray lead byte is a byte
// of its own, as a browser reads it: the comma, slash or quote after it
// stays a separator. Every walk that steps over two-byte characters to find
// a separator steps by this.
constexpr std::size_t sjis_char_length(std::string_view text, std::size_t pos) {
  return sjis_is_lead(text[pos]) && pos + 1 < text.size() && sjis_is_trail(static_cast<unsigned char>(text[pos + 1]))
             ? 2
             : 1;
}

// Position of the first occurrence of pattern that starts on a character
// boundary, or npos. An empty pattern matches at 0 of a non-empty text; an
// empty text never matches.
std::size_t sjis_find(std::string_view text, std::string_view pattern);
// The same for one byte.
std::size_t sjis_find(std::string_view text, char c);

// Cuts text to at most n bytes without splitting a two-byte character.
// Returns 1 when the cut had to be made one byte early, else 0.
int sjis_truncate(std::string& text, std::size_t n);
// The same; with force, a text that already fits but ends in a lead byte
// whose trail is missing (left so by an earlier byte cut) loses that byte
// too, and 1 is returned for it.
int sjis_truncate(std::string& text, std::size_t n, bool force);

// As sjis_truncate, but each escaper reference "&#NN;" counts as one byte and
// is never cut: a reference that starts within the limit is kept whole.
void sjis_truncate_entities(std::string& text, std::size_t n);

// Directory part of a path: up to its last "/" or "\\" (excluded) or just after
// its last ":", whichever is later; empty when there is none or the last
// separator is the first byte. Trail bytes are never taken for separators.
std::string path_dir_part(std::string_view path);
// What follows the last "/", "\\" or ":" (the whole path when there is none).
std::string path_base_name(std::string_view path);
// Every "/" becomes "\\".
void path_to_backslashes(std::string& path);
// The last "." and what follows, or empty when the name has no dot or only a
// leading one.
std::string path_extension(std::string_view name);
// The name without what path_extension gives.
std::string path_strip_extension(std::string_view name);

// Removes trailing CR, LF and blanks; returns the last byte left, or 0.
char str_trim_right(std::string& text);
// Trims text (in place), then: digits only, with an optional leading "-"
// followed by at least one digit.
bool str_is_integer(std::string& text);
// An integer, or an optional integer part, a dot and an integer fraction
// without sign. Trims in place what it tests as an integer last: the whole
// text when it has no dot, else the fraction.
bool str_is_number(std::string& text);
// Decimal digits with "," before every group of three from the right;
// a negative value gets its "-" in front of the grouped digits.
std::string str_format_thousands(std::int64_t value);
// a / b rounded up when there is a remainder; 0 for a divisor of 0.
std::int64_t int_ceil_div(std::int64_t a, std::int64_t b);

}  // namespace tlv
