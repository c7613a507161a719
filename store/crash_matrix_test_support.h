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
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/crash_point_test_support.h"
#include "store/fork_server_test_support.h"
#include "store/store_fixture_test_support.h"

namespace tlv::store_test {

// A helper program of the test's folder and its arguments: the call to die
// at follows `args`, then come `after`.
struct DyingHelper {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> after = {};
  // Set by served(): the server the runs are children of.
  std::shared_ptr<ForkServer> server = nullptr;

  // The exit status; what it said in *said.
  int run(int n, std::string* said = nullptr) const {
    std::vector<std::string> full = args;
    full.push_back(std::to_string(n));
    full.insert(full.end(), after.begin(), after.end());
    if (server != nullptr) return run_forked(full, said);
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

 private:
  int run_forked(const std::vector<std::string>& full, std::string* said) const {
    std::string request;
    for (const std::string& a : full) request += a + '\0';
    return server->run(request, said);
  }
};

// The helper started once as a server of its runs (its main is
// main_or_serve): each run is a child of that process, not a program
// started anew, whose start under the sanitizer costs more than most runs.
inline DyingHelper served(DyingHelper helper) {
  helper.server = std::make_shared<ForkServer>(std::string(TLV_BIN_DIR) + "/" + helper.program);
  EXPECT_TRUE(helper.server->started()) << helper.program;
  return helper;
}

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

// The failures the running test has met so far: a state whose check adds
// to them is a failing state, counted so that a matrix says how many fail.
inline int failures_so_far() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return 0;
  int failed = 0;
  for (int i = 0; i < info->result()->total_part_count(); ++i) failed += info->result()->GetTestPartResult(i).failed();
  return failed;
}

// at_every_call with a power cut at each call (and after the last one, as
// the matrix says), once per drop pattern: check(n, total, pattern). The
// cut points tried, all patterns together.
inline int at_every_cut(const DyingHelper& helper, const std::function<void()>& prepare,
                        const std::function<void(int n, int total, unsigned pattern)>& check,
                        const std::function<void()>& whole = {}, const CutMatrix& matrix = {}) {
  int cuts = 0;
  int failed_states = 0;
  for (unsigned pattern = 0; pattern < matrix.patterns; ++pattern) {
    PowerCutPattern cut(pattern, matrix.model);
    prepare();
    const int total = helper.calls();
    EXPECT_GT(total, 0) << helper.program << " did not run whole";
    if (total <= 0) break;
    if (pattern == 0 && whole) whole();
    const int last = matrix.after_last_call ? total + 1 : total;
    for (int n = 1; n <= last; ++n) {
      prepare();
      EXPECT_EQ(helper.run(n), kDiedAtCall) << "call " << n << ", pattern " << pattern;
      ++cuts;
      SimulatedDisk disk;
      const int failures = failures_so_far();
      check(n, total, pattern);
      failed_states += failures_so_far() > failures ? 1 : 0;
      if (::testing::Test::HasFatalFailure()) break;
    }
    if (::testing::Test::HasFatalFailure()) break;
  }
  std::printf("%s %s: %d cut states (%u patterns), %d failed\n", helper.program.c_str(),
              helper.args.empty() ? "" : helper.args.back().c_str(), cuts, matrix.patterns, failed_states);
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

// The children that run recover() and end at their call n as die_at_call
// does (the request: n, 0 for never). A whole run tells the kinds of its
// calls, one byte each.
inline ForkServer::Job recovery_job(const std::function<void()>& recover) {
  return [&recover](const std::string& request, std::string& said) {
    die_at_call(std::atoi(request.c_str()));
    platform::testing::set_call_hook([&said](platform::testing::Op op) {
      said += static_cast<char>(op);
      if (++crash_point::calls != crash_point::die_at) return;
      cut_as_asked(crash_point::cut);
      ::_exit(kDiedAtCall);
    });
    recover();
    end_after_last_call();
    platform::testing::set_call_hook(nullptr);
    return 0;
  };
}

// Runs a child of recovery_job that ends at its call n (0: never): its exit
// status. With `ops`, the kinds of the calls of a run that went whole.
inline int recover_in_child(ForkServer& server, int n, std::vector<platform::testing::Op>* ops = nullptr) {
  std::string said;
  const int status = server.run(std::to_string(n), &said);
  if (ops != nullptr) {
    ops->clear();
    for (char k : said) ops->push_back(static_cast<platform::testing::Op>(k));
  }
  return status;
}

// Whether a cut right after a call of this kind finds what a cut right
// before it found: it changed nothing on the disk.
inline bool changes_nothing(platform::testing::Op op) {
  using platform::testing::Op;
  return op == Op::Read || op == Op::Seek || op == Op::CopyRead || op == Op::Output || op == Op::Recv;
}

// A power cut during the recovery that follows a power cut. The operation
// is cut at each of its points under each pattern; each distinct tree below
// `root` that cut leaves and that the next opens change (recover(), the
// opens a later request makes, run whole, changes it) is then laid out
// again and the recovery cut at each of its own points (after its last call
// too; a point right after a read is the one before it) under each pattern; check(what) follows each second cut, with this
// process's syncs simulated, and makes the opens again itself.
// `first_patterns` (0: the matrix's) bounds the patterns of the first cut:
// each distinct tree it leaves costs a whole matrix of second cuts.
struct RecoveryCuts {
  int first_cuts = 0;     // cuts of the operation
  int recovered = 0;      // distinct trees left whose recovery changes something
  int second_cuts = 0;    // cuts of those recoveries
  int failed_states = 0;  // of those, the states whose check failed
};

// One of `count` shares of the operation's cut points (every count-th from
// the index-th), so that a long matrix runs as tests side by side.
struct CutShare {
  int index = 0;
  int count = 1;
};

inline RecoveryCuts at_every_recovery_cut(const DyingHelper& operation, const std::function<void()>& recover,
                                          const std::string& root, const std::function<void()>& prepare,
                                          const std::function<void(const std::string& what)>& check,
                                          const CutMatrix& matrix = {}, unsigned first_patterns = 0,
                                          CutShare share = {}) {
  RecoveryCuts out;
  ForkServer server(recovery_job(recover));
  EXPECT_TRUE(server.started());
  const unsigned firsts = first_patterns > 0 ? std::min(first_patterns, matrix.patterns) : matrix.patterns;
  // Whole runs under the simulator too: their syncs need no disk.
  std::optional<PowerCutPattern> simulated(std::in_place, 0, matrix.model);
  prepare();
  const int total = operation.calls();
  simulated.reset();
  EXPECT_GT(total, 0) << operation.program << " did not run whole";
  const int last = matrix.after_last_call ? total + 1 : total;
  std::vector<Tree> seen;
  for (unsigned first = 0; first < firsts && total > 0; ++first) {
    for (int n = 1 + share.index; n <= last; n += share.count) {
      Tree left;
      std::vector<platform::testing::Op> ops;
      {
        PowerCutPattern cut(first, matrix.model);
        prepare();
        EXPECT_EQ(operation.run(n), kDiedAtCall) << "call " << n << ", pattern " << first;
        ++out.first_cuts;
        left = capture_tree(root);
        if (std::find(seen.begin(), seen.end(), left) != seen.end()) continue;
        seen.push_back(left);
        EXPECT_EQ(recover_in_child(server, 0, &ops), 0);
      }
      if (capture_tree(root) == left) continue;  // nothing to recover, nothing to cut
      ++out.recovered;
      const int recovery_calls = static_cast<int>(ops.size());
      const int recovery_last = matrix.after_last_call ? recovery_calls + 1 : recovery_calls;
      for (unsigned second = 0; second < matrix.patterns; ++second) {
        PowerCutPattern cut(second, matrix.model);
        for (int m = 1; m <= recovery_last; ++m) {
          // After a read the disk is as before it: that point was cut already.
          if (m > 1 && changes_nothing(ops[static_cast<std::size_t>(m - 2)])) continue;
          lay_out_tree(root, left);
          EXPECT_EQ(recover_in_child(server, m), kDiedAtCall) << "recovery call " << m;
          ++out.second_cuts;
          SimulatedDisk disk;
          const int failures = failures_so_far();
          check("cut at call " + std::to_string(n) + " of " + std::to_string(total) + " (pattern " +
                std::to_string(first) + "), its recovery cut at call " + std::to_string(m) + " of " +
                std::to_string(recovery_calls) + " (pattern " + std::to_string(second) + ")");
          out.failed_states += failures_so_far() > failures ? 1 : 0;
          if (::testing::Test::HasFatalFailure()) return out;
        }
      }
    }
  }
  return out;
}

}  // namespace tlv::store_test
