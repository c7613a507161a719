/*
 * Converts in one pass: escape sequences and shift bytes change three mode flags and give no
 * output of their own, and the flags decide whether the next bytes are a two-byte character, a
 * kana or plain text. A two-byte character goes through put_pair, which tries the table of ranges
 * before the row arithmetic. An escape that is not recognised is read as ordinary bytes of the
 * current mode.
 */
#include "mail/jis_to_sjis.h"

namespace tlv {

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kShiftOut = 0x0E;
constexpr unsigned char kShiftIn = 0x0F;

// Rows 0x79-0x7C (NEC selected IBM extensions) go to the IBM extension codes
// 0xFA40-0xFC4B, not to the 0xED/0xEE codes the arithmetic gives.
struct IbmRange {
  // A range ends where its codes stop running on: the first ends at 0xFA5C + 0x22 = 0xFA7E, and
  // the next starts at 0xFA80 because 0x7F is no trail byte.
  unsigned first_jis, last_jis, first_sjis;
};
constexpr IbmRange kIbmRanges[] = {
    {0x7921, 0x7943, 0xFA5C}, {0x7944, 0x797E, 0xFA80}, {0x7A21, 0x7A62, 0xFABB}, {0x7A63, 0x7A7E, 0xFB40},
    {0x7B21, 0x7B43, 0xFB5C}, {0x7B44, 0x7B7E, 0xFB80}, {0x7C21, 0x7C62, 0xFBBB}, {0x7C63, 0x7C6E, 0xFC40},
    {0x7C71, 0x7C7A, 0xFA40}, {0x7C7C, 0x7C7E, 0xFA55},
};

void put_pair(std::string& out, unsigned j1, unsigned j2) {
  unsigned jis = j1 << 8 | j2;
  for (const IbmRange& r : kIbmRanges) {
    if (jis >= r.first_jis && jis <= r.last_jis) {
      unsigned code = r.first_sjis + (jis - r.first_jis);
      out += static_cast<char>(code >> 8);
      out += static_cast<char>(code & 0xFF);
      return;
    }
  }
  // Two rows share a lead byte, and lead bytes jump from 0x9F to 0xE0 at row 0x5F. 0x30 0x21 gives
  // 0x31 / 2 + 0x70 = 0x88, then 0x21 + 0x7E = 0x9F.
  unsigned s1 = (j1 + 1) / 2 + (j1 < 0x5F ? 0x70 : 0xB0);
  unsigned s2;
  if (j1 % 2 == 1) {
    // Steps over 0x7F: 0x5F gives 0x7E, 0x60 gives 0x80.
    s2 = j2 + (j2 < 0x60 ? 0x1F : 0x20);
  } else {
    s2 = j2 + 0x7E;
  }
  out += static_cast<char>(s1 & 0xFF);
  out += static_cast<char>(s2 & 0xFF);
}

}  // namespace

std::string jis_to_sjis(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  bool kanji = false, kana = false, shifted = false;
  // Past the end it gives -1, so a cut-off escape matches no sequence.
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  std::size_t i = 0;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == kEsc) {
      int a = at(i + 1), b = at(i + 2);
      if ((a == '$' && (b == 'B' || b == 0x40)) || (a == '&' && b == 0x40)) {
        kanji = true, kana = false;
        i += 3;
        continue;
      }
      if (a == '$' && b == '(' && at(i + 3) == 'D') {
        kanji = true, kana = false;
        i += 4;
        continue;
      }
      if (a == '(' && b == 'I') {
        kana = true, kanji = false;
        i += 3;
        // Taken here, or the kana branch would put it out as 0x8E.
        if (at(i) == kShiftOut) {
          shifted = true;
          ++i;
        }
        continue;
      }
      if (a == '(' && (b == 'B' || b == 'J' || b == 'H')) {
        kanji = false, kana = false;
        i += 3;
        continue;
      }
    }
    if (kanji) {
      if (i + 1 >= in.size()) break;  // a pair cut off by the end
      put_pair(out, c, static_cast<unsigned char>(in[i + 1]));
      i += 2;
    } else if (kana) {
      if (c == kShiftIn && shifted) {
        kana = false, shifted = false;
      } else {
        out += static_cast<char>((c + 0x80) & 0xFF);
      }
      ++i;
    } else {
      if (c == kShiftOut) {
        kana = true, shifted = true;
      } else {
        out += static_cast<char>(c);
      }
      ++i;
    }
  }
  return out;
}

}  // namespace tlv
