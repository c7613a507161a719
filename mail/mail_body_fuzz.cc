// Fuzzes the text of a received message as the mail pages show it. Input:
// the layout, the body lines and a stored HTML body, split at NUL bytes.
// - The HTML body a page shows holds nothing that runs script, whatever the
//   layout, lines or stored body.
// - ISO-2022-JP converts to Shift_JIS no longer than it came; text without
//   escapes or shifts is left as it is; two-byte JIS made from the input's
//   bytes gives the Shift_JIS that the JIS X 0208 mapping gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "forms/html_clean.h"
#include "mail/jis_to_sjis.h"
#include "mail/mail_folder.h"

namespace {

std::vector<std::string> split_at_nul(std::string_view text, std::size_t parts) {
  std::vector<std::string> out;
  while (out.size() + 1 < parts) {
    const std::size_t nul = text.find('\0');
    if (nul == std::string_view::npos) break;
    out.emplace_back(text.substr(0, nul));
    text.remove_prefix(nul + 1);
  }
  out.emplace_back(text);
  out.resize(parts);
  return out;
}

void check_shown_body(const std::string& format, const std::string& body, const std::string& edithtml) {
  tlv::MailMessage m;
  m.format.set(format.c_str());
  m.body.set(body.c_str());
  m.edithtml.set(edithtml.c_str());
  const char* shown = m.body_text();
  if (shown == nullptr) return;  // the layout could not be read
  if (!tlv::html_find_active(shown).empty()) std::abort();
}

bool has_shift(std::string_view s) {
  for (char c : s) {
    if (c == '\x1b' || c == '\x0e' || c == '\x0f') return true;
  }
  return false;
}

// The row and cell of JIS X 0208 as Shift_JIS (the rows of the NEC
// selected IBM extensions, 0x79-0x7C, aside).
void sjis_of(unsigned j1, unsigned j2, std::string& out) {
  const unsigned row = j1 - 0x21;  // 0-based
  const unsigned lead = row / 2 + (row < 62 ? 0x81 : 0xC1);
  const unsigned trail = row % 2 == 0 ? j2 + (j2 < 0x60 ? 0x1F : 0x20) : j2 + 0x7E;
  out += static_cast<char>(lead);
  out += static_cast<char>(trail);
}

void check_jis(std::string_view text) {
  const std::string converted = tlv::jis_to_sjis(text);
  if (converted.size() > text.size()) std::abort();
  if (!has_shift(text) && converted != text) std::abort();

  std::string jis = "ascii\x1b$B";
  std::string want = "ascii";
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    unsigned j1 = 0x21 + static_cast<unsigned char>(text[i]) % 0x5E;
    const unsigned j2 = 0x21 + static_cast<unsigned char>(text[i + 1]) % 0x5E;
    if (j1 >= 0x79 && j1 <= 0x7C) j1 -= 8;
    jis += static_cast<char>(j1);
    jis += static_cast<char>(j2);
    sjis_of(j1, j2, want);
  }
  jis += "\x1b(Bend";
  want += "end";
  if (tlv::jis_to_sjis(jis) != want) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> parts = split_at_nul(text, 3);
  check_shown_body(parts[0], parts[1], parts[2]);
  check_jis(text);
  return 0;
}
