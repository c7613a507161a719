#include "records/password_scrambler.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "records/codes.h"
#include "store/sjis.h"

namespace tlv {

namespace {

// A group: the first character carries the rotation count k (0-2) and the
// low nibble of the rotated byte (index k * 16 + nibble), the second its high
// nibble; a filler follows exactly when the first character's code is odd.
constexpr std::string_view kFirst = "SM6D3gPr4YRcN2qbZICJisG5x0XuenTEFkfLpjowm7lha9AU";
constexpr std::string_view kSecond = "vZYcoR3GN6jFsVri";
constexpr std::string_view kFiller = "vVWBHKzOd18Qyt";

static_assert(kFirst.size() == 48 && kSecond.size() == 16 && !kFiller.empty());

using Reverse = std::array<signed char, 256>;

constexpr Reverse reverse_of(std::string_view table) {
  Reverse r{};
  for (auto& v : r) v = -1;
  for (std::size_t i = 0; i < table.size(); ++i) r[static_cast<unsigned char>(table[i])] = static_cast<signed char>(i);
  return r;
}

constexpr Reverse kFirstIndex = reverse_of(kFirst);
constexpr Reverse kSecondIndex = reverse_of(kSecond);
constexpr Reverse kFillerIndex = reverse_of(kFiller);

constexpr unsigned char rotate_left(unsigned char b, int k) {
  return static_cast<unsigned char>((b << k) | (b >> ((8 - k) & 7)));
}
constexpr unsigned char rotate_right(unsigned char b, int k) {
  return static_cast<unsigned char>((b >> k) | (b << ((8 - k) & 7)));
}

constexpr bool takes_filler(char first) { return (static_cast<unsigned char>(first) & 1) != 0; }

constexpr int index_of(const Reverse& table, char c) { return table[static_cast<unsigned char>(c)]; }

// Overwrites a secret before its memory is given back.
void wipe(std::string& text) {
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

}  // namespace

PasswordScrambler::PasswordScrambler() {
  // Reserved once, so that growing never leaves a copy of a secret behind.
  plain_.reserve(kPlainMax + 1);
  scrambled_.reserve(kScrambledMax + 1);
}

PasswordScrambler::PasswordScrambler(std::string_view plain) : PasswordScrambler() {
  set_plain(plain);
  scramble();
}

PasswordScrambler::~PasswordScrambler() { clear(); }

void PasswordScrambler::clear() {
  wipe(plain_);
  wipe(scrambled_);
}

void PasswordScrambler::set_plain(std::string_view text) {
  clear();
  plain_.assign(text.substr(0, kPlainMax + 1));
  sjis_truncate(plain_, kPlainMax);
}

int PasswordScrambler::set_scrambled(std::string_view text) {
  if (text.size() > kScrambledMax) return kTooLong;
  clear();
  scrambled_.assign(text);
  return 0;
}

void PasswordScrambler::scramble() {
  wipe(scrambled_);
  // Two random bytes per plain byte: the rotation and the filler. Should the
  // random source fail, the zeros still give a valid (if fixed) scramble.
  std::vector<unsigned char> noise(2 * plain_.size(), 0);
  if (!noise.empty() && platform::random_bytes(noise.data(), noise.size()) != platform::Err::None) {
    noise.assign(noise.size(), 0);
  }
  for (std::size_t i = 0; i < plain_.size(); ++i) {
    int k = noise[2 * i] % 3;
    unsigned char r = rotate_left(static_cast<unsigned char>(plain_[i]), k);
    char first = kFirst[static_cast<std::size_t>(k * 16 + (r & 0x0F))];
    scrambled_.push_back(first);
    scrambled_.push_back(kSecond[r >> 4]);
    if (takes_filler(first)) scrambled_.push_back(kFiller[noise[2 * i + 1] % kFiller.size()]);
  }
  std::fill(noise.begin(), noise.end(), 0);
}

int PasswordScrambler::unscramble() {
  wipe(plain_);
  const std::string& s = scrambled_;
  std::size_t i = 0;
  while (i < s.size()) {
    if (plain_.size() == kPlainMax || i + 1 >= s.size()) break;
    int first = index_of(kFirstIndex, s[i]);
    int high = index_of(kSecondIndex, s[i + 1]);
    if (first < 0 || high < 0) break;
    std::size_t group = 2;
    if (takes_filler(s[i])) {
      if (i + 2 >= s.size() || index_of(kFillerIndex, s[i + 2]) < 0) break;
      group = 3;
    }
    unsigned char r = static_cast<unsigned char>((high << 4) | (first & 0x0F));
    plain_.push_back(static_cast<char>(rotate_right(r, first / 16)));
    i += group;
  }
  if (i < s.size()) {
    wipe(plain_);
    return kNotScrambled;
  }
  return 0;
}

}  // namespace tlv
