/*
 * Compares and lowers text byte by byte in a single pass, stepping over two-byte characters as
 * pairs; equality is the prefix test on texts of equal length.
 */
#include "store/ascii_case.h"

#include "store/sjis.h"

namespace tlv {

bool ascii_starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // A two-byte character matches only itself: its second byte may look
    // like a letter.
    if (sjis_is_lead(prefix[i]) && i + 1 < prefix.size()) {
      // Reading text[i + 1] stays in range, as text is at least as long as prefix.
      if (text[i] != prefix[i] || text[i + 1] != prefix[i + 1]) return false;
      ++i;
      continue;
    }
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  }
  return true;
}

bool ascii_equals_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_starts_with_nocase(a, b);
}

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (sjis_is_lead(out[i])) {
      // Skips the second byte; a lead byte at the very end just ends the loop.
      ++i;
    } else {
      out[i] = ascii_lower(out[i]);
    }
  }
  return out;
}

}  // namespace tlv
