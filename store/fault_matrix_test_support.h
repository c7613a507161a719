// A failure injected at every platform call of an operation in turn, each
// run followed by the next opens of every file it touches: the run answers
// non-zero with every file as before, or 0 with every file as after a whole
// run, and no backup is left.
//
//   expect_all_or_nothing_at_every_fault(base_ + "/data", [] { return tag.tag_add(...); });
#pragma once

#include <time.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "store/crash_matrix_test_support.h"
#include "store/data_store.h"
#include "store/data_object.h"

namespace tlv::store_test {

// Any data file by its path, opened only so that its store finishes what a
// failed or dead store left of it.
class AnyFile : public DataObject {
 public:
  explicit AnyFile(std::string relative) : relative_(std::move(relative)) {}
  int path(std::string& out) const override {
    out = relative_;
    return 0;
  }

 private:
  std::string relative_;
};

// What the check compares of a data tree: each file's bytes and pending
// mark, and each directory but the backups' own.
using Outcome = std::map<std::string, std::pair<std::string, bool>>;

inline Outcome outcome_of(const Tree& tree) {
  Outcome out;
  for (const auto& [rel, e] : tree) {
    if (e.dir && rel == "tmp") continue;
    out[rel] = {e.dir ? std::string("<dir>") : e.bytes, (e.mode & 01000) != 0};
  }
  return out;
}

// Opens every file of the trees read-only, each in a store of its own.
inline void open_every_file(const Tree& a, const Tree& b) {
  std::set<std::string> files;
  for (const Tree* t : {&a, &b}) {
    for (const auto& [rel, e] : *t) {
      if (!e.dir && rel.rfind("tmp/", 0) != 0) files.insert(rel);
    }
  }
  for (const std::string& rel : files) {
    DataStore store;
    AnyFile file(rel);
    (void)store.open_read(file);  // missing or not a data file: nothing to finish
  }
}

// The file kinds of platform call a failure is injected at.
inline constexpr platform::testing::Op kFaultOps[] = {
    platform::testing::Op::Open,     platform::testing::Op::Read,     platform::testing::Op::Write,
    platform::testing::Op::Copy,     platform::testing::Op::Rename,   platform::testing::Op::Remove,
    platform::testing::Op::Mkdir,    platform::testing::Op::Truncate, platform::testing::Op::Seek,
    platform::testing::Op::CopyRead, platform::testing::Op::CopyWrite, platform::testing::Op::Mark};

// `operation` must build its objects afresh each run. `settle`, when given,
// runs after the opens of every file (a later operation that finishes what
// a failure left). `also_after`: other whole outcomes a 0 may leave (an
// operation that passes over a part it cannot reach). Returns the failed
// runs seen, so that a caller can tell that the faults reached the operation.
inline int expect_all_or_nothing_at_every_fault(const std::string& data_root, const std::function<int()>& operation,
                                                const std::function<void()>& settle = {},
                                                const std::vector<Tree>& also_after = {}) {
  using platform::testing::Op;
  const Tree before = capture_tree(data_root);
  platform::testing::reset_faults();
  const int whole = operation();
  EXPECT_EQ(whole, 0) << "the operation fails without a fault";
  if (whole != 0) return 0;
  std::map<Op, int> calls;
  for (Op op : kFaultOps) calls[op] = platform::testing::calls(op);
  platform::testing::reset_faults();
  open_every_file(before, capture_tree(data_root));
  if (settle) settle();
  const Tree after_tree = capture_tree(data_root);
  const Outcome old_state = outcome_of(before);
  const Outcome new_state = outcome_of(after_tree);
  int failed = 0;
  for (Op op : kFaultOps) {
    for (int n = 1; n <= calls[op]; ++n) {
      lay_out_tree(data_root, before);
      platform::testing::reset_faults();
      platform::testing::fail_nth(op, n);
      const int rc = operation();
      platform::testing::reset_faults();
      const Tree left = capture_tree(data_root);
      open_every_file(before, left);
      open_every_file(after_tree, left);
      if (settle) settle();
      const Outcome now = outcome_of(capture_tree(data_root));
      const std::string what = "fault at call " + std::to_string(n) + " of kind " +
                               std::to_string(static_cast<int>(op)) + ", answered " + std::to_string(rc);
      bool other = false;
      for (const Tree& t : also_after) other = other || now == outcome_of(t);
      if (rc != 0) {
        ++failed;
        EXPECT_EQ(now, old_state) << what;
      } else if (!other) {
        EXPECT_EQ(now, new_state) << what;
      }
      if (::testing::Test::HasFailure()) {
        lay_out_tree(data_root, before);
        return failed;
      }
    }
  }
  lay_out_tree(data_root, before);
  return failed;
}

// The helper's operation made to die at each of its platform calls in turn,
// then SIGKILLed at random moments of a whole run's time in `rounds` more
// runs, each started from the tree below `base` as it is now: after the next
// opens of every data file and `settle` (a later operation that finishes
// what a dead one left), the data tree is all as before or all as after a
// whole run, with no backup left. `check(is_new, what)` looks at what lies
// outside the data tree. Deaths before the commit point and after it must
// both be seen.
inline void expect_old_or_new_after_every_death(const DyingHelper& helper, const std::string& base, int rounds,
                                                unsigned seed, const std::function<void()>& settle = {},
                                                const std::function<void(bool, const std::string&)>& check = {}) {
  const std::string root = base + "/data";
  const Tree start = capture_tree(base);
  const Tree start_data = capture_tree(root);
  const Outcome old_state = outcome_of(start_data);
  auto settled = [&] {
    open_every_file(start_data, capture_tree(root));
    if (settle) settle();
    return outcome_of(capture_tree(root));
  };
  Outcome new_state;
  int old_outcomes = 0;
  int new_outcomes = 0;
  auto expect_one_state = [&](const std::string& what) {
    const Outcome now = settled();
    EXPECT_TRUE(now == old_state || now == new_state) << what;
    (now == old_state ? old_outcomes : new_outcomes) += 1;
    if (check) check(now != old_state, what);
  };
  at_every_call(
      helper, [&] { lay_out_tree(base, start); },
      [&](int n, int total) { expect_one_state("died at call " + std::to_string(n) + " of " + std::to_string(total)); },
      [&] {
        new_state = settled();
        if (check) check(true, "a whole run");
      });
  EXPECT_GT(old_outcomes, 0) << "no death came before the commit point";
  EXPECT_GT(new_outcomes, 0) << "no death came after the commit point";
  // The moment only picks where a kill lands; the verdict is the state found.
  lay_out_tree(base, start);
  timespec t0{}, t1{};
  ::clock_gettime(CLOCK_MONOTONIC, &t0);
  EXPECT_EQ(helper.run(0), 0);
  ::clock_gettime(CLOCK_MONOTONIC, &t1);
  const long span_us = (t1.tv_sec - t0.tv_sec) * 1000000 + (t1.tv_nsec - t0.tv_nsec) / 1000;
  std::mt19937 random(seed);
  for (int round = 0; round < rounds && !::testing::Test::HasFailure(); ++round) {
    lay_out_tree(base, start);
    helper.run(-static_cast<int>(1 + random() % static_cast<unsigned long>(span_us > 0 ? span_us : 1)));
    expect_one_state("killed in round " + std::to_string(round));
  }
  lay_out_tree(base, start);
}

}  // namespace tlv::store_test
