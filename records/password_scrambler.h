// The reversible scrambling of session keys and stored passwords. It keeps a
// secret from being read at a glance in a cookie or a data file; it is not
// encryption. Every plain byte becomes a group of two or three printable
// characters (letters and digits only, so the text passes URL-encoding and
// the data file format unchanged); scrambling the same text twice generally
// gives two different texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tlv {

class PasswordScrambler {
 public:
  static constexpr std::size_t kPlainMax = 255;
  static constexpr std::size_t kScrambledMax = 3 * kPlainMax;

  PasswordScrambler();
  // The first 255 bytes of the text become plain and are scrambled at once.
  explicit PasswordScrambler(std::string_view plain);
  // Both buffers are wiped.
  ~PasswordScrambler();
  PasswordScrambler(const PasswordScrambler&) = delete;
  PasswordScrambler& operator=(const PasswordScrambler&) = delete;

  // At most 255 bytes are kept, never half of a two-byte character; NUL bytes
  // are plain bytes like any other. The scrambled text is emptied.
  void set_plain(std::string_view text);
  // kTooLong (nothing changed) for a text longer than a scramble of 255 bytes can
  // be; else 0. The plain text is emptied.
  int set_scrambled(std::string_view text);

  const std::string& plain() const { return plain_; }
  const std::string& scrambled() const { return scrambled_; }

  // Fills scrambled from plain.
  void scramble();
  // Fills plain from scrambled: 0, also for an empty text (plain then empty);
  // kNotScrambled with plain empty when the text is not a sequence of whole groups of
  // this scrambler's characters.
  int unscramble();

  // Wipes and empties both buffers.
  void clear();

 private:
  std::string plain_;
  std::string scrambled_;
};

}  // namespace tlv
