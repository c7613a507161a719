// The test side of crash_point_test_support.h: run a helper that dies at
// each platform call of its operation in turn, and look at the data tree it
// leaves, as often and in as many orders of next opens as a test likes.
//
//   DyingHelper helper{"schedule_crash_helper", {base_, "add"}};
//   at_every_call(helper, [&] { lay_out(before); },
//                 [&](int n, int total) { open_each(files); check(n, total); },
//                 [&] { after = snapshot(); });
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/crash_point_test_support.h"
#include "store/store_fixture_test_support.h"

namespace tlv::store_test {

// A helper program of the test's folder and its arguments: the call to die
// at follows `args`, then come `after`.
struct DyingHelper {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> after = {};

  // The exit status; what it said in *said.
  int run(int n, std::string* said = nullptr) const {
    std::vector<std::string> full = args;
    full.push_back(std::to_string(n));
    full.insert(full.end(), after.begin(), after.end());
    HelperProcess h(full, program);
    EXPECT_TRUE(h.started()) << program;
    std::string out = h.read_rest();
    if (said != nullptr) *said = out;
    return h.wait();
  }
  // The calls of a whole run (which must succeed), or 0.
  int calls() const {
    std::string said;
    if (run(0, &said) != 0) return 0;
    std::size_t at = said.find("calls ");
    return at == std::string::npos ? 0 : std::atoi(said.c_str() + at + 6);
  }
};

// prepare() and a whole run, then whole() (which may look at what the
// operation did); then for each call n of the operation: prepare(), the
// helper dying at call n, check(n, total). False (with a failure) when the
// whole run fails.
inline bool at_every_call(const DyingHelper& helper, const std::function<void()>& prepare,
                          const std::function<void(int n, int total)>& check,
                          const std::function<void()>& whole = {}) {
  prepare();
  const int total = helper.calls();
  EXPECT_GT(total, 0) << helper.program << " did not run whole";
  if (total > 0 && whole) whole();
  for (int n = 1; n <= total; ++n) {
    prepare();
    EXPECT_EQ(helper.run(n), kDiedAtCall) << "call " << n;
    check(n, total);
    if (::testing::Test::HasFatalFailure()) break;
  }
  return total > 0;
}

// at_every_call with a power cut at each call, once per drop pattern:
// check(n, total, pattern). The cut points tried, all patterns together.
inline int at_every_cut(const DyingHelper& helper, const std::function<void()>& prepare,
                        const std::function<void(int n, int total, unsigned pattern)>& check,
                        const std::function<void()>& whole = {}) {
  int cuts = 0;
  for (unsigned pattern = 0; pattern < kPowerCutPatterns; ++pattern) {
    PowerCutPattern cut(pattern);
    at_every_call(
        helper, prepare,
        [&](int n, int total) {
          ++cuts;
          SimulatedDisk disk;
          check(n, total, pattern);
        },
        pattern == 0 ? whole : std::function<void()>());
    if (::testing::Test::HasFatalFailure()) break;
  }
  return cuts;
}

// Every file and directory below a root, with its bytes and mode bits (the
// pending mark among them), so that what a dead process left can be laid
// out again and opened once more in another order.
struct TreeEntry {
  bool dir = false;
  std::string bytes;
  unsigned mode = 0;
  bool operator==(const TreeEntry&) const = default;
};
using Tree = std::map<std::string, TreeEntry>;

inline Tree capture_tree(const std::string& root) {
  namespace fs = std::filesystem;
  Tree out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    TreeEntry e;
    e.dir = S_ISDIR(st.st_mode);
    e.mode = st.st_mode & 07777;
    if (!e.dir) {
      std::ifstream in(it->path(), std::ios::binary);
      e.bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Taken apart as text: fs::relative asks the file system about every part.
    out[it->path().lexically_relative(root).string()] = std::move(e);
  }
  return out;
}

// Replaces what is below root by the tree, modes included.
inline void lay_out_tree(const std::string& root, const Tree& tree) {
  namespace fs = std::filesystem;
  fs::remove_all(root);
  fs::create_directories(root);
  for (const auto& [rel, e] : tree) {
    const fs::path p = fs::path(root) / rel;
    if (e.dir) {
      fs::create_directories(p);
    } else {
      fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << e.bytes;
    }
  }
  // Directories last, deepest first, so that making the files needs no right they lose.
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) ::chmod((fs::path(root) / it->first).c_str(), it->second.mode);
}

// The entries below root that carry the pending mark.
inline std::vector<std::string> marked_in(const Tree& tree) {
  std::vector<std::string> out;
  for (const auto& [rel, e] : tree) {
    if ((e.mode & S_ISVTX) != 0) out.push_back(rel);
  }
  return out;
}

}  // namespace tlv::store_test
