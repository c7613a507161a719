// The schedule's changes of several files stopped at every platform call,
// failed at every call and killed at random moments: after the next open of
// each file every file is as before the change or every file as after it,
// nothing of the transaction is left, and the schedule holds together.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "schedule/schedule_consistency_test_support.h"
#include "schedule/schedule_crash_test_support.h"
#include "schedule/schedule_test_support.h"
#include "store/codes.h"
#include "store/crash_matrix_test_support.h"
#include "store/data_file.h"
#include "store/data_format.h"
#include "store/store_test_support.h"

namespace tlv {
namespace {

using store_test::Tree;

class ScheduleCrashTest : public schedule_test::ScheduleTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    ScheduleTest::SetUp();
    schedule_crash::set_clock();
    for (const auto& [rel, lines] : schedule_crash::base_files()) put_lines(rel, lines);
  }

  // The installation a case starts from, as a tree of the data directory.
  Tree start_of(const std::string& name) {
    if (schedule_crash::needs_series(name)) {
      EXPECT_EQ(schedule_crash::add_series(), 0);
    }
    return capture();
  }
  Tree capture() const { return store_test::capture_tree(base_ + "/data"); }
  // The installation's files (as snapshot() takes them) in a captured tree.
  static schedule_test::Snapshot files_in(const Tree& tree) {
    schedule_test::Snapshot out;
    for (const auto& [rel, e] : tree) {
      if (!e.dir && !is_backup(rel)) out["data/" + rel] = e.bytes;
    }
    return out;
  }
  static bool is_backup(const std::string& rel) {
    const std::size_t slash = rel.rfind('/');
    return slash != std::string::npos && slash >= 3 && rel.compare(slash - 3, 4, "tmp/") == 0 &&
           (slash == 3 || rel[slash - 4] == '/');
  }
  schedule_test::Snapshot files_now() const { return files_in(capture()); }
  // Whether something of a transaction is left to recover from: a backup or a mark.
  static bool pending_in(const Tree& tree) {
    for (const auto& [rel, e] : tree) {
      if ((!e.dir && is_backup(rel)) || (e.mode & S_ISVTX) != 0) return true;
    }
    return false;
  }

  // Puts the data directory back to the tree, touching only what differs:
  // removing and making every file again each round waits on the disk.
  void lay_out(const Tree& tree) {
    namespace fs = std::filesystem;
    const std::string root = base_ + "/data";
    const Tree now = capture();
    for (auto it = now.rbegin(); it != now.rend(); ++it) {
      auto want = tree.find(it->first);
      if (want == tree.end() || want->second.dir != it->second.dir) {
        std::error_code ec;
        fs::remove_all(fs::path(root) / it->first, ec);
      }
    }
    for (const auto& [rel, e] : tree) {
      const fs::path p = fs::path(root) / rel;
      auto had = now.find(rel);
      const bool same_kind = had != now.end() && had->second.dir == e.dir;
      if (e.dir) {
        if (!same_kind) fs::create_directories(p);
      } else if (!same_kind || had->second.bytes != e.bytes) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc) << e.bytes;
      }
    }
    for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
      auto had = now.find(it->first);
      if (had == now.end() || had->second.mode != it->second.mode || !it->second.dir) {
        ::chmod((fs::path(root) / it->first).c_str(), it->second.mode);
      }
    }
  }

  // The next open of each file, in the order given; any answer but busy.
  void open_each(const std::vector<std::string>& rels) {
    for (const std::string& rel : rels) {
      if (!rel.starts_with("data/")) continue;
      DataStore store;
      store.set_tries(1);
      store.set_wait_seconds(0);
      store_test::TestRecord r(rel.substr(5));
      const int rc = store.load_by_id(r, 1);
      EXPECT_NE(rc, kBusy) << rel;
    }
  }
  static std::vector<std::string> files_of(const schedule_test::Snapshot& a, const schedule_test::Snapshot& b) {
    std::set<std::string> all;
    for (const auto& [rel, bytes] : a) all.insert(rel);
    for (const auto& [rel, bytes] : b) all.insert(rel);
    return {all.begin(), all.end()};
  }
  // After the next opens: the files as they are now, checked to hold
  // nothing of the transaction (no backup, record or marked file).
  schedule_test::Snapshot files_left(const std::string& what) {
    const Tree tree = capture();
    for (const auto& [rel, e] : tree) {
      EXPECT_FALSE(!e.dir && is_backup(rel)) << what << ": " << rel << " left";
      EXPECT_FALSE(!e.dir && (e.mode & S_ISVTX) != 0) << what << ": " << rel << " is marked";
    }
    if (pending_in(tree)) remove_backups();
    return files_in(tree);
  }

  // The case run whole in this process from `start`: the files after it,
  // and the platform calls it made in *calls.
  schedule_test::Snapshot whole_run(const std::string& name, const Tree& start,
                                    std::vector<platform::testing::Op>* calls = nullptr) {
    lay_out(start);
    if (calls != nullptr) {
      platform::testing::set_call_hook([calls](platform::testing::Op op) { calls->push_back(op); });
    }
    EXPECT_EQ(schedule_crash::run_case(name), 0) << name;
    platform::testing::set_call_hook(nullptr);
    return files_now();
  }

  // The case stopped right before each of its calls in turn, from `start`
  // (with a power cut of `pattern` when given, under the matrix's model,
  // and then after its last call too when the matrix says): after the next
  // opens, in path order and in reverse, every file is as before or every
  // file as after. The cut points tried.
  int stop_at_every_call(const std::string& name, const Tree& start, std::optional<unsigned> pattern = std::nullopt,
                         const store_test::CutMatrix& matrix = {}) {
    lay_out(start);
    const schedule_test::Snapshot before = files_now();
    schedule_test::expect_consistent(before, "before");
    std::vector<platform::testing::Op> calls;
    const schedule_test::Snapshot after = whole_run(name, start, &calls);
    EXPECT_NE(after, before);
    schedule_test::expect_consistent(after, "after");
    const std::vector<std::string> files = files_of(before, after);
    int old_outcomes = 0;
    int new_outcomes = 0;
    const int total = static_cast<int>(calls.size());
    // A stop right after a read or a seek leaves the files as a stop right
    // before it did: that state is looked at once.
    std::vector<int> distinct;
    for (int n = 1; n <= total; ++n) {
      if (n == 1 || !store_test::changes_nothing(calls[n - 2])) distinct.push_back(n);
    }
    EXPECT_GT(distinct.size(), calls.size() / 4);
    std::vector<int> deaths;
    for (int i : schedule_crash::spread(static_cast<int>(distinct.size()), schedule_crash::kSanitized ? 12 : 100000)) {
      deaths.push_back(distinct[static_cast<std::size_t>(i)]);
    }
    if (pattern && matrix.after_last_call) deaths.push_back(total + 1);
    std::optional<store_test::PowerCutPattern> cut;
    if (pattern) cut.emplace(*pattern, matrix.model);
    const std::string how = pattern ? "power cut (pattern " + std::to_string(*pattern) + ")" : "died";
    for (int n : deaths) {
      lay_out(start);
      EXPECT_EQ(die_in_child(name, n), store_test::kDiedAtCall) << name << " call " << n;
      const Tree left = capture();
      std::vector<std::string> order = files;
      // The order of the next opens matters only while something of the
      // transaction is left to recover from.
      const bool pending = pending_in(left);
      for (int pass = 0; pass < (pending ? 2 : 1); ++pass) {
        if (pass > 0) lay_out(left);
        std::optional<store_test::SimulatedDisk> disk;
        if (pattern) disk.emplace();
        const std::string what = name + " " + how + " at call " + std::to_string(n) + " of " + std::to_string(total) +
                                 (pass == 0 ? ", files opened in path order" : ", in reverse order");
        open_each(order);
        const schedule_test::Snapshot now = files_left(what);
        EXPECT_TRUE(now == before || now == after) << what;
        if (pass == 0) (now == after ? new_outcomes : old_outcomes) += 1;
        std::reverse(order.begin(), order.end());
      }
      if (HasFailure()) break;
    }
    // A child that is not stopped makes the change whole, as this process did.
    lay_out(start);
    EXPECT_EQ(die_in_child(name, 0), 0);
    EXPECT_EQ(files_now(), after) << "a child's whole run differs from this process's";
    EXPECT_GT(old_outcomes, 0);
    EXPECT_GT(new_outcomes, 0);
    return static_cast<int>(deaths.size());
  }

  // The case run in a child of this process, armed first: the child's exit
  // status, the signal's number when a signal ended it. A child costs far
  // less than starting a program for each call.
  static int in_child(const std::string& name, const std::function<void()>& arm) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      arm();
      schedule_crash::run_case(name);
      store_test::end_after_last_call();
      ::_exit(0);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    if (WIFSIGNALED(status)) return WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Ending itself (_exit) right before its nth platform call (0: never).
  static int die_in_child(const std::string& name, int n) {
    return in_child(name, [n] { store_test::die_at_call(n); });
  }
  // SIGKILLed after `us` microseconds.
  static int killed_in_child(const std::string& name, long us) {
    return in_child(name, [us] { store_test::kill_self_after(us); });
  }
};

TEST_P(ScheduleCrashTest, DeathAtAnyCallLeavesEveryFileBeforeOrEveryFileAfter) {
  stop_at_every_call(GetParam(), start_of(GetParam()));
}

// A power cut at every call, each drop pattern in turn: what no sync made
// durable is kept, lost or torn, and still every file is as before or every
// file as after. The add (participants and a facility) and the removal.
class SchedulePowerCutTest : public ScheduleCrashTest {};

// Every cut the simulator can make, after the last call too.
constexpr store_test::CutMatrix kScheduleCuts = store_test::kStrictCuts;

TEST_P(SchedulePowerCutTest, PowerCutAtAnyCallLeavesEveryFileBeforeOrEveryFileAfter) {
  const std::string name = GetParam();
  const Tree start = start_of(name);
  int cuts = 0;
  for (unsigned pattern = 0; pattern < kScheduleCuts.patterns && !HasFailure(); ++pattern) {
    cuts += stop_at_every_call(name, start, pattern, kScheduleCuts);
  }
  std::printf("%s: %d cuts under %u patterns\n", name.c_str(), cuts, kScheduleCuts.patterns);
  RecordProperty("power_cuts", cuts);
}

// Each call of the case failing in turn, the pending mark's among them:
// a failure leaves every file as it was, a success every file as after.
TEST_P(ScheduleCrashTest, EveryFaultAtAnyCallIsAFailureWithEveryFileBeforeOrSuccessWithEveryFileAfter) {
  const std::string name = GetParam();
  const Tree start = start_of(name);
  lay_out(start);
  const schedule_test::Snapshot before = files_now();
  std::vector<platform::testing::Op> calls;
  const schedule_test::Snapshot after = whole_run(name, start, &calls);
  const std::vector<std::string> files = files_of(before, after);
  std::map<platform::testing::Op, int> seen;
  int failures = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const int nth = ++seen[calls[i]];
    lay_out(start);
    platform::testing::reset_faults();
    platform::testing::fail_nth(calls[i], nth);
    const int rc = schedule_crash::run_case(name);
    platform::testing::reset_faults();
    const std::string what = name + ": call " + std::to_string(i + 1) + " (op " +
                             std::to_string(static_cast<int>(calls[i])) + ") failed, answer " + std::to_string(rc);
    open_each(files);
    // A sync that failed after the commit point is answered; the change stands.
    EXPECT_EQ(files_left(what), rc == 0 || rc == kSyncFailed ? after : before) << what;
    failures += rc != 0 ? 1 : 0;
    if (HasFailure()) break;
  }
  EXPECT_GT(failures, 0);
  // A case that makes files clears their pending marks, a failure among them.
  bool makes_files = false;
  for (const auto& [rel, bytes] : after) makes_files = makes_files || before.count(rel) == 0;
  if (makes_files) {
    EXPECT_GT(seen[platform::testing::Op::Mark], 0) << "the case clears no pending mark";
  }
}

TEST_P(ScheduleCrashTest, KilledAtRandomMomentsEveryFileIsBeforeOrEveryFileAfter) {
  const std::string name = GetParam();
  const Tree start = start_of(name);
  lay_out(start);
  const schedule_test::Snapshot before = files_now();
  const schedule_test::Snapshot after = whole_run(name, start);
  const std::vector<std::string> files = files_of(before, after);
  // How long a whole run takes, so that the kills fall inside it.
  timespec t0{}, t1{};
  ::clock_gettime(CLOCK_MONOTONIC, &t0);
  whole_run(name, start);
  ::clock_gettime(CLOCK_MONOTONIC, &t1);
  const long span_us = (t1.tv_sec - t0.tv_sec) * 1000000 + (t1.tv_nsec - t0.tv_nsec) / 1000;
  std::mt19937 random(20240102);
  int old_outcomes = 0;
  int new_outcomes = 0;
  const int kRounds = store_test::kill_rounds(schedule_crash::kSanitized ? 4 : 25);
  for (int round = 0; round < kRounds; ++round) {
    lay_out(start);
    EXPECT_NE(killed_in_child(name, static_cast<long>(random() % static_cast<unsigned long>(span_us + 1))), -1);
    open_each(files);
    const std::string what = name + " round " + std::to_string(round);
    const schedule_test::Snapshot now = files_left(what);
    EXPECT_TRUE(now == before || now == after) << what;
    (now == after ? new_outcomes : old_outcomes) += 1;
    if (HasFailure()) break;
  }
  EXPECT_EQ(old_outcomes + new_outcomes, kRounds);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScheduleCrashTest, ::testing::ValuesIn(schedule_crash::case_names()),
                         [](const auto& info) {
                           std::string out;
                           for (char c : info.param) {
                             if (c != '-') out += c;
                           }
                           return out;
                         });

INSTANTIATE_TEST_SUITE_P(Cases, SchedulePowerCutTest, ::testing::Values("add", "remove"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tlv
