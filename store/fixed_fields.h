// The fixed-width text fields of the store's own files (backup records and
// journals): decimal and hex numbers, check digits, and how the bytes at
// the place of a line read against its form.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "store/checksum.h"

namespace tlv::fixed_fields {

inline constexpr std::size_t kCheckWidth = 8;

inline bool all_of(std::string_view text, std::string_view allowed) {
  return text.find_first_not_of(allowed) == std::string_view::npos;
}

// A field of decimal digits, at least one; false when it overflows.
inline bool read_digits(std::string_view field, std::int64_t& out) {
  if (field.empty() || !all_of(field, "0123456789")) return false;
  out = 0;
  for (char c : field) {
    if (out > (INT64_MAX - 9) / 10) return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

// A field of lowercase hex digits.
inline bool read_hex(std::string_view field, std::uint32_t& out) {
  if (!all_of(field, "0123456789abcdef")) return false;
  out = 0;
  for (char c : field) out = out * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  return true;
}

// The check digits of a line: the CRC-32C of what comes before them.
inline std::string check_digits(std::string_view before) {
  char check[kCheckWidth + 1];
  std::snprintf(check, sizeof check, "%08x", static_cast<unsigned>(crc32c(0, before)));
  return std::string(check, kCheckWidth);
}

// How the bytes at the place of a line read against its form ('d' a digit,
// 'x' a hex digit, any other byte itself). Torn: the first bytes of the
// form, then zeros or the end of the file, as a cut leaves a write that
// never was synced. Anything else is damage.
enum class Piece { Whole, Torn, Damaged };

inline Piece read_piece(std::string_view bytes, std::string_view form) {
  auto fits = [](char f, char c) {
    if (f == 'd') return c >= '0' && c <= '9';
    if (f == 'x') return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    return c == f;
  };
  std::size_t i = 0;
  while (i < bytes.size() && i < form.size() && fits(form[i], bytes[i])) ++i;
  if (i == form.size()) return Piece::Whole;
  return all_of(bytes.substr(i), std::string_view("\0", 1)) ? Piece::Torn : Piece::Damaged;
}

}  // namespace tlv::fixed_fields
