// Shared by the platform tests: a fresh temporary directory per test.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/platform.h"
#include "platform/process_state.h"
#include "platform/scratch_dir_test_support.h"

namespace platform_test {

using platform::Disposition;
using platform::Err;
using platform::File;
using platform::Share;

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::reset_process_state();
    ASSERT_TRUE(scratch_.make("tlv-platform-"));
    dir_ = scratch_.path();
  }
  void TearDown() override {
    platform::testing::reset_process_state();
    scratch_.remove();
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void put(const std::string& name, const std::string& data) {
    ASSERT_EQ(platform::write_file(path(name), data), platform::Err::None);
  }
  std::string get(const std::string& name) {
    std::string s;
    EXPECT_EQ(platform::read_file(path(name), s), platform::Err::None);
    return s;
  }

  ScratchDir scratch_;
  std::string dir_;
};

// A whole file's bytes in one read ("" when it cannot be read), past any
// share lock, to look at what a holder keeps. Tests read files of megabytes
// in loops: a character iterator costs seconds there.
inline std::string file_bytes(const std::filesystem::path& path) {
  // Plain system calls: a stream allocates and fills a buffer per file, which
  // costs the sanitizer build seconds over trees of thousands of files.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  while (have < out.size()) {
    const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  out.resize(have);
  // Whatever a writer added since the size was taken.
  char more[4096];
  for (ssize_t n; (n = ::read(fd, more, sizeof more)) > 0;) out.append(more, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}
inline std::string raw_read(const std::string& path) { return file_bytes(path); }

inline const char* share_name(platform::Share s) {
  switch (s) {
    case platform::Share::R: return "R";
    case platform::Share::Rw: return "Rw";
    case platform::Share::U: return "U";
    case platform::Share::Us: return "Us";
  }
  return "?";
}

constexpr platform::Share kShares[] = {platform::Share::R, platform::Share::Rw, platform::Share::U,
                                       platform::Share::Us};

// Whether a new open in share mode `next` may coexist with a holder in `held`.
inline bool may_coexist(platform::Share held, platform::Share next) {
  using platform::Share;
  static const bool ok[4][4] = {
      // new:  R      Rw     U      Us
      /*R */ {true, true, false, false},
      /*Rw*/ {true, true, false, true},
      /*U */ {false, false, false, false},
      /*Us*/ {false, true, false, false},
  };
  return ok[static_cast<int>(held)][static_cast<int>(next)];
}

}  // namespace platform_test
