// Test support for the text utilities: a temporary directory, random CP932
// text and a way to let Python check what the C++ code produced.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/scratch_dir_test_support.h"

namespace tlv::testsupport {

// Two-byte characters whose trail byte is 0x5C, the ASCII backslash.
inline const std::string kSo = "\x83\x5C";    // katakana so
inline const std::string kHyou = "\x95\x5C";  // hyou (table)

class TempDir {
 public:
  TempDir() { (void)dir_.make("tlvtext"); }
  const std::string& path() const { return dir_.path(); }
  std::string file(std::string_view name) const { return dir_.path() + "/" + std::string(name); }

 private:
  platform_test::ScratchDir dir_;
};

inline std::string to_hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline void write_text(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Feeds every line of the input, split at blanks, to the function check(fields)
// that the script defines; prints the lines it rejects.
constexpr std::string_view kPythonLineRunner = R"PY(
bad = 0
for line in open(sys.argv[1]):
    if not check(line.split()):
        bad += 1
        if bad <= 20:
            print('wrong:', line.strip())
sys.exit(1 if bad else 0)
)PY";

// Runs a Python checker (a script defining check(fields), see above) on the
// input lines. Fails the test with what it prints unless every line passes.
inline void expect_python_accepts(const TempDir& dir, std::string_view script, std::string_view input) {
  ASSERT_FALSE(dir.path().empty());
  write_text(dir.file("check.py"), std::string(script) + std::string(kPythonLineRunner));
  write_text(dir.file("input.txt"), input);
  std::string command = std::string(TLV_PYTHON) + " " + dir.file("check.py") + " " +
                        dir.file("input.txt") + " > " + dir.file("output.txt") + " 2>&1";
  int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << read_text(dir.file("output.txt"));
}

// Random CP932 characters, weighted towards the awkward ones: the two-byte
// characters whose second byte is "\\", single-byte katakana and separators.
class Cp932Generator {
 public:
  explicit Cp932Generator(unsigned seed) : rng_(seed) {}

  std::string character() {
    static const char* const kTwoByte[] = {
        "\x83\x5C",  // katakana so
        "\x95\x5C",  // hyou (table)
        "\x94\x5C",  // nou (ability)
        "\x8D\x5C",  // kou (structure)
        "\x82\xA0",  // hiragana a
        "\x8A\xBF",  // kan
        "\x81\x40",  // full-width blank
        "\x88\x9F",  // a (Asia)
        "\xE0\x40",  // a level-2 kanji
        "\xFB\x40",  // an extension kanji
        "\x87\x54",  // roman numeral one
    };
    static const char kAscii[] = "aZ09 ./\\:_-";
    switch (pick(4)) {
      case 0:
        return kTwoByte[pick(std::size(kTwoByte))];
      case 1:
        return std::string(1, static_cast<char>(0xA1 + pick(0xDF - 0xA1 + 1)));
      default:
        return std::string(1, kAscii[pick(sizeof(kAscii) - 1)]);
    }
  }

  std::string text(std::size_t max_chars) {
    std::string out;
    std::size_t count = pick(max_chars + 1);
    for (std::size_t i = 0; i < count; ++i) out += character();
    return out;
  }

  std::size_t pick(std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(rng_);
  }

 private:
  std::mt19937 rng_;
};

}  // namespace tlv::testsupport
