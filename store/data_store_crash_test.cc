// Processes that die in the middle of a store operation: the next open of
// each file finds it as it was before the operation or as the operation
// left it, and no backup outlives that open.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "store/backup_file.h"
#include "store/codes.h"
#include "store/crash_matrix_test_support.h"
#include "store/data_store.h"
#include "store/store_fixture_test_support.h"
#include "store/store_ops_test_support.h"
#include "store/store_test_support.h"

namespace tlv::store_test {
namespace {

// Every data file's bytes (the backup directory left out).
using Files = std::map<std::string, std::string>;

class CrashTest : public StoreTest {
 protected:
  Files snapshot() const {
    Files out;
    std::string root = base_ + "/data";
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      std::string rel = it->path().lexically_relative(root).string();
      if (rel == "tmp" || rel.rfind("tmp/", 0) == 0) continue;
      out[rel] = it->is_directory() ? "<dir>" : get(rel);
    }
    return out;
  }
  // The files, in an installation whose backup directory is there (empty).
  void lay_out(const Files& files) {
    fs::remove_all(base_ + "/data");
    fs::create_directories(base_ + "/data/tmp");
    for (const auto& [rel, bytes] : files) {
      if (bytes == "<dir>") {
        fs::create_directories(data(rel));
      } else {
        put(rel, bytes);
      }
    }
  }
  // The next open of each file, as any later request would make it.
  void open_each(const std::vector<std::string>& files) {
    for (const std::string& rel : files) {
      DataStore store;
      store.set_tries(1);
      TestRecord r(rel);
      // A one-record read: it recovers the file as any open does, without
      // making the other records of a file of megabytes.
      int rc = store.load_by_id(r, 1);
      EXPECT_TRUE(rc == 0 || rc == kMissing) << rel << ": " << rc;
    }
  }
  // Whether a transaction's journal is still in the data directory's tmp:
  // its removal is the commit point.
  bool journal_left() const {
    for (const std::string& p : backups_left()) {
      if (fs::path(p).filename().string().rfind("jrn", 0) == 0) return true;
    }
    return false;
  }
  // The data files, less the empty marked directories that a store which
  // died between making a directory and creating its file leaves (the next
  // creation there uses them).
  Files settled() const {
    Files now = snapshot();
    const Tree tree = capture_tree(base_ + "/data");
    const std::vector<std::string> marked = marked_in(tree);
    for (auto it = marked.rbegin(); it != marked.rend(); ++it) {  // the innermost first
      auto below = now.upper_bound(*it + "/");
      if (tree.at(*it).dir && (below == now.end() || below->first.rfind(*it + "/", 0) != 0)) now.erase(*it);
    }
    return now;
  }
  void expect_nothing_left(const std::string& what) {
    EXPECT_EQ(backups_left(), std::vector<std::string>{}) << what;
    for (const std::string& rel : marked_in(capture_tree(base_ + "/data"))) {
      EXPECT_TRUE(settled().count(rel) == 0) << what << ": " << rel << " is marked";
    }
    remove_backups();
  }
  bool marked(const std::string& rel) const {
    struct stat st;
    return ::lstat(data(rel).c_str(), &st) == 0 && (st.st_mode & S_ISVTX) != 0;
  }
  // Runs the helper; its exit status, and what it said.
  int helper(const std::vector<std::string>& args, std::string* said = nullptr) {
    std::vector<std::string> full = args;
    full.insert(full.begin(), base_);
    HelperProcess h(full, "data_store_crash_helper");
    EXPECT_TRUE(h.started());
    std::string out = h.read_rest();
    if (said != nullptr) *said = out;
    return h.wait();
  }
};

struct CrashCase {
  const char* op;
  Files before;
  std::vector<std::string> files;  // the files the operation touches
  bool unmarked = false;           // created files get backup records
};

const std::string kThreeRecs = rec("1", "one") + rec("2", "two") + rec("3", "three");

class EveryCallTest : public CrashTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(EveryCallTest, DeathAtAnyCallLeavesEachFileBeforeOrAfter) {
  const CrashCase& c = GetParam();
  lay_out(c.before);
  const Files before = snapshot();
  std::string said;
  auto run = [&](int n, std::string* out) {
    std::vector<std::string> args{c.op, std::to_string(n)};
    if (c.unmarked) args.push_back("unmarked");
    return helper(args, out);
  };
  ASSERT_EQ(run(0, &said), 0);
  ASSERT_EQ(said.rfind("calls ", 0), 0u) << said;
  const int total = std::atoi(said.c_str() + 6);
  const Files after = snapshot();
  ASSERT_NE(before, after);
  ASSERT_GT(total, 0);
  for (int n = 1; n <= total; ++n) {
    lay_out(before);
    // This process looks first, as a long-running one would have: what the
    // dying process leaves must be found all the same.
    open_each(c.files);
    ASSERT_EQ(run(n, nullptr), 3) << "call " << n;
    open_each(c.files);
    Files now = snapshot();
    // Each file is one store entry of its own: before or after, each alone.
    for (const Files* side : std::initializer_list<const Files*>{&before, &after, &now}) {
      for (const auto& entry : *side) {
        const std::string& rel = entry.first;  // a plain name: older compilers let no lambda take a binding
        auto state = [&](const Files& f) -> std::optional<std::string> {
          auto it = f.find(rel);
          return it == f.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        EXPECT_TRUE(state(now) == state(before) || state(now) == state(after))
            << rel << ": " << c.op << " died at call " << n << " of " << total;
      }
    }
    EXPECT_EQ(backups_left(), std::vector<std::string>{}) << c.op << " died at call " << n;
    remove_backups();
  }
}

const std::string kIndex = "object 1\r\n_lastid=2\r\n_item=1\r\n_item=2\r\nend\r\n";

INSTANTIATE_TEST_SUITE_P(
    Ops, EveryCallTest,
    ::testing::Values(CrashCase{"update", {{"recs/data", kThreeRecs}}, {"recs/data"}},
                      CrashCase{"create", {{"recs", "<dir>"}}, {"recs/new/sub/data"}},
                      CrashCase{"remove", {{"recs/data", kThreeRecs}}, {"recs/data"}},
                      CrashCase{"move", {{"recs/data", kThreeRecs}}, {"recs/data"}},
                      CrashCase{"append", {{"recs/data", kThreeRecs}}, {"recs/data"}},
                      // Killed between the record's extension and the write below it.
                      CrashCase{"delete-two", {{"recs/data", kThreeRecs}}, {"recs/data"}},
                      CrashCase{"remove-dir",
                                {{"idx/index", kIndex},
                                 {"idx/1/info", rec("1", "i1")},
                                 {"idx/2/info", rec("2", "i2")}},
                                {"idx/index", "idx/2/info"}},
                      CrashCase{"remove-create", {{"recs/data", kThreeRecs}}, {"recs/data"}},
                      CrashCase{"create-two", {{"recs", "<dir>"}}, {"recs/new/sub/data", "recs/b"}},
                      CrashCase{"create-update", {{"recs/data", kThreeRecs}}, {"recs/new/sub/data", "recs/data"}},
                      CrashCase{"create", {{"recs", "<dir>"}}, {"recs/new/sub/data"}, true},
                      CrashCase{"create-two", {{"recs", "<dir>"}}, {"recs/new/sub/data", "recs/b"}, true}),
    [](const auto& info) {
      std::string name = info.param.op;
      std::erase(name, '-');
      return name + (info.param.unmarked ? "Unmarked" : "");
    });

// ---- Several files, one transaction ----------------------------------------------------

struct TransactionCase {
  const char* op;
  Files before;
  std::vector<std::string> files;  // the files the operation touches, in the order it opens them
  bool unmarked = false;           // created files get backup records
};

// Every cut the simulator can make, after the last call too.
constexpr CutMatrix kTransactionCuts = kStrictCuts;

class TransactionTest : public CrashTest, public ::testing::WithParamInterface<TransactionCase> {
 protected:
  // The next open of each file, in the given order: every file as before or
  // every file as after, and no backup, record or mark left. True for after.
  bool expect_all_or_nothing(const std::vector<std::string>& order, const Files& before, const Files& after,
                             const std::string& what) {
    open_each(order);
    const Files now = settled();
    EXPECT_TRUE(now == before || now == after) << what;
    expect_nothing_left(what);
    return now == after && now != before;
  }
  // What the dead store left, opened from the first file and from the last:
  // true when the first found every file after.
  bool expect_all_or_nothing_both_ways(const Files& before, const Files& after, const std::string& what) {
    const Tree left = capture_tree(base_ + "/data");
    std::vector<std::string> order = GetParam().files;
    bool first_after = false;
    for (int pass = 0; pass < 2; ++pass) {
      lay_out_tree(base_ + "/data", left);
      const bool now_after =
          expect_all_or_nothing(order, before, after, what + (pass == 0 ? ", first file opened first" : ", last first"));
      if (pass == 0) first_after = now_after;
      std::reverse(order.begin(), order.end());
    }
    return first_after;
  }
  std::vector<std::string> extra_args() const {
    return GetParam().unmarked ? std::vector<std::string>{"unmarked"} : std::vector<std::string>{};
  }
};

TEST_P(TransactionTest, DeathAtAnyCallLeavesEveryFileBeforeOrEveryFileAfterWhicheverOpensFirst) {
  const TransactionCase& c = GetParam();
  const DyingHelper helper = served({"data_store_crash_helper", {base_, c.op}, extra_args()});
  lay_out(c.before);
  const Files before = snapshot();
  Files after;
  int new_outcomes = 0;
  int old_outcomes = 0;
  at_every_call(
      helper, [&] { lay_out(c.before); },
      [&](int n, int total) {
        const std::string what = std::string(c.op) + " died at call " + std::to_string(n) + " of " + std::to_string(total);
        ++(expect_all_or_nothing_both_ways(before, after, what) ? new_outcomes : old_outcomes);
      },
      [&] {
        after = snapshot();
        EXPECT_NE(after, before);
      });
  // The commit point lies inside the run: deaths before it put back, after it keep.
  EXPECT_GT(old_outcomes, 0);
  EXPECT_GT(new_outcomes, 0);
}

// Every call of the operation failing in turn, in this process: a failure
// leaves every file as it was, a success every file as after.
TEST_P(TransactionTest, EveryFaultAtAnyCallIsAFailureWithEveryFileBeforeOrSuccessWithEveryFileAfter) {
  const TransactionCase& c = GetParam();
  lay_out(c.before);
  const Files before = snapshot();
  if (c.unmarked) created_files_unmarked();
  std::vector<platform::testing::Op> calls;
  platform::testing::set_call_hook([&](platform::testing::Op op) { calls.push_back(op); });
  ASSERT_EQ(run_store_op(c.op), 0);
  platform::testing::set_call_hook(nullptr);
  const Files after = snapshot();
  ASSERT_NE(after, before);
  std::map<platform::testing::Op, int> seen;
  int failures = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const int nth = ++seen[calls[i]];
    lay_out(c.before);
    platform::testing::reset_faults();
    platform::testing::fail_nth(calls[i], nth);
    const int rc = run_store_op(c.op);
    platform::testing::reset_faults();
    const std::string what = std::string(c.op) + ": call " + std::to_string(i + 1) + " (op " +
                             std::to_string(static_cast<int>(calls[i])) + ") failed, answer " + std::to_string(rc);
    open_each(c.files);
    // A sync that failed after the commit point is answered; the change stands.
    EXPECT_EQ(settled(), rc == 0 || rc == kSyncFailed ? after : before) << what;
    expect_nothing_left(what);
    failures += rc != 0 ? 1 : 0;
  }
  EXPECT_GT(failures, 0);
  reset_backup_watch();
}

// A power cut at every call: what no sync made durable is kept, lost or
// torn, and still every file is as before or every file as after, whichever
// opens first. Without the syncs in a rollback journal's order a cut keeps a
// data file's new bytes beside a lost backup, or a trailer beside lost data.
TEST_P(TransactionTest, PowerCutAtAnyCallLeavesEveryFileBeforeOrEveryFileAfter) {
  const TransactionCase& c = GetParam();
  const CutMatrix& matrix = kTransactionCuts;
  const DyingHelper helper = served({"data_store_crash_helper", {base_, c.op}, extra_args()});
  lay_out(c.before);
  const Files before = snapshot();
  Files after;
  int new_outcomes = 0;
  int old_outcomes = 0;
  const int cuts = at_every_cut(
      helper, [&] { lay_out(c.before); },
      [&](int n, int total, unsigned pattern) {
        const std::string what = std::string(c.op) + " cut at call " + std::to_string(n) + " of " +
                                 std::to_string(total) + ", pattern " + std::to_string(pattern);
        ++(expect_all_or_nothing_both_ways(before, after, what) ? new_outcomes : old_outcomes);
      },
      [&] { after = snapshot(); }, matrix);
  EXPECT_GT(cuts, 0);
  std::printf("%s: %d cuts under %u patterns\n", c.op, cuts, matrix.patterns);
  // Once the commit point is on the disk, a cut keeps the change.
  EXPECT_GT(old_outcomes, 0);
  EXPECT_GT(new_outcomes, 0);
  RecordProperty("power_cuts", cuts);
}

const Files kTwo = {{"recs/a", kThreeRecs}, {"recs/b", kThreeRecs}};

INSTANTIATE_TEST_SUITE_P(
    Ops, TransactionTest,
    ::testing::Values(TransactionCase{"update-two", kTwo, {"recs/a", "recs/b"}},
                      TransactionCase{"create-update", {{"recs/data", kThreeRecs}}, {"recs/new/sub/data", "recs/data"}},
                      TransactionCase{"create-two", {{"recs", "<dir>"}}, {"recs/new/sub/data", "recs/b"}},
                      TransactionCase{"remove-update", kTwo, {"recs/a", "recs/b"}},
                      TransactionCase{"three", kTwo, {"recs/a", "recs/new/c", "recs/b"}},
                      TransactionCase{"reopen", kTwo, {"recs/a", "recs/new/c", "recs/b"}},
                      TransactionCase{"remove-create", {{"recs/data", kThreeRecs}}, {"recs/data"}},
                      TransactionCase{"remove-dir",
                                      {{"idx/index", kIndex},
                                       {"idx/1/info", rec("1", "i1")},
                                       {"idx/2/info", rec("2", "i2")}},
                                      {"idx/index", "idx/2/info"}},
                      TransactionCase{"three", kTwo, {"recs/a", "recs/new/c", "recs/b"}, true},
                      TransactionCase{"create-two", {{"recs", "<dir>"}}, {"recs/new/sub/data", "recs/b"}, true}),
    [](const auto& info) {
      std::string name = info.param.op;
      std::erase(name, '-');
      return name + (info.param.unmarked ? "Unmarked" : "");
    });

// ---- Sync failures and cut recoveries ------------------------------------------

struct CommitCase {
  const char* op;
  Files before;
  std::vector<std::string> files;  // in the order the operation opens them
};

class CommitSyncTest : public CrashTest, public ::testing::WithParamInterface<CommitCase> {};

// Each sync of the operation failing in turn: one before the commit point
// puts every file back, one after it leaves every file new; either way the
// answer is a failure, never a commit that a power cut could still undo.
TEST_P(CommitSyncTest, EverySyncFailingInTurnIsAnsweredWithEveryFileBeforeOrAfter) {
  const CommitCase& c = GetParam();
  lay_out(c.before);
  const Files before = snapshot();
  platform::testing::reset_faults();
  ASSERT_EQ(run_store_op(c.op), 0);
  const int syncs = platform::testing::calls(platform::testing::Op::Sync);
  const Files after = snapshot();
  expect_nothing_left("the whole run");
  ASSERT_GT(syncs, 0);
  int old_outcomes = 0;
  int new_outcomes = 0;
  for (int n = 1; n <= syncs; ++n) {
    lay_out(c.before);
    platform::testing::reset_faults();
    platform::testing::fail_nth(platform::testing::Op::Sync, n);
    const int rc = run_store_op(c.op);
    platform::testing::reset_faults();
    const std::string what = std::string(c.op) + ": sync " + std::to_string(n) + " of " + std::to_string(syncs) +
                             " failed, answer " + std::to_string(rc);
    EXPECT_NE(rc, 0) << what;
    // Put back at once: only a commit whose clean-up failed leaves a record.
    if (rc != kSyncFailed) {
      EXPECT_EQ(backups_left(), std::vector<std::string>{}) << what;
    }
    open_each(c.files);
    const Files now = settled();
    if (now == after) {
      EXPECT_EQ(rc, kSyncFailed) << what;
      ++new_outcomes;
    } else {
      EXPECT_EQ(now, before) << what;
      ++old_outcomes;
    }
    expect_nothing_left(what);
  }
  EXPECT_GT(old_outcomes, 0);
  EXPECT_GT(new_outcomes, 0);
  reset_backup_watch();
}

INSTANTIATE_TEST_SUITE_P(Commits, CommitSyncTest,
                         ::testing::Values(CommitCase{"update", {{"recs/data", kThreeRecs}}, {"recs/data"}},
                                           CommitCase{"create", {{"recs", "<dir>"}}, {"recs/new/sub/data"}},
                                           CommitCase{"three",
                                                      {{"recs/a", kThreeRecs}, {"recs/b", kThreeRecs}},
                                                      {"recs/a", "recs/new/c", "recs/b"}}),
                         [](const auto& info) { return std::string(info.param.op); });

// Records of several sectors: a power cut may keep one sector of a record
// and lose the next, so the saved bytes are durable before the mark that
// says they are complete. A cut anywhere leaves no record that fails its
// check (which would keep the file from its readers) unless its bytes were
// damaged on the disk.
TEST_F(CrashTest, PowerCutWhileBackingUpLargeFilesLeavesNoDamagedRecord) {
  std::string big;
  for (int i = 1; i <= 30; ++i) big += rec(std::to_string(i), "record " + std::to_string(i) + std::string(40, 'o'));
  ASSERT_GT(big.size(), 2048u);
  const Files files = {{"recs/a", big}, {"recs/b", big}};
  const DyingHelper helper = served({"data_store_crash_helper", {base_, "update-two"}});
  lay_out(files);
  const Files before = snapshot();
  Files after;
  int cuts = 0;
  at_every_cut(
      helper, [&] { lay_out(files); },
      [&](int n, int total, unsigned pattern) {
        ++cuts;
        const std::string what = "cut at call " + std::to_string(n) + " of " + std::to_string(total) +
                                 ", pattern " + std::to_string(pattern);
        open_each({"recs/a", "recs/b"});
        const Files now = settled();
        EXPECT_TRUE(now == before || now == after) << what;
        expect_nothing_left(what);
      },
      [&] { after = snapshot(); });
  EXPECT_GT(cuts, 0);
}

// Changes of one file whose record saves only what they overwrite: an
// append (no bytes, the old length), a record rewritten in place, a second
// write below the first (a second chunk), a removal (the whole file). A cut
// at any call, whatever it keeps of the chunk and seal not yet synced,
// leaves the file before or after and no record behind.
class RegionCutTest : public CrashTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RegionCutTest, PowerCutAtAnyCallLeavesTheFileBeforeOrAfter) {
  std::string big;
  for (int i = 1; i <= 30; ++i) big += rec(std::to_string(i), "record " + std::to_string(i) + std::string(40, 'o'));
  const Files files = {{"recs/data", big}};
  const DyingHelper helper = served({"data_store_crash_helper", {base_, GetParam()}});
  lay_out(files);
  const Files before = snapshot();
  Files after;
  int old_outcomes = 0;
  int new_outcomes = 0;
  const int cuts = at_every_cut(
      helper, [&] { lay_out(files); },
      [&](int n, int total, unsigned pattern) {
        const std::string what = std::string(GetParam()) + " cut at call " + std::to_string(n) + " of " +
                                 std::to_string(total) + ", pattern " + std::to_string(pattern);
        open_each({"recs/data"});
        const Files now = settled();
        EXPECT_TRUE(now == before || now == after) << what;
        ++(now == after ? new_outcomes : old_outcomes);
        expect_nothing_left(what);
      },
      [&] { after = snapshot(); }, kStrictCuts);
  EXPECT_GT(cuts, 0);
  EXPECT_NE(before, after);
  EXPECT_GT(old_outcomes, 0);
  EXPECT_GT(new_outcomes, 0);
}

INSTANTIATE_TEST_SUITE_P(Ops, RegionCutTest, ::testing::Values("append", "update", "delete-two", "remove"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

// A dead store's change of three files, not committed, all of them written:
// the next opens play it back. A power cut at any call of that play-back,
// with any pattern, leaves a state whose next opens play it back again, and
// every file ends as before the change.
TEST_F(CrashTest, APlayBackCutAtAnyCallIsPlayedBackAgainAndEveryFileEndsOld) {
  const Files files = {{"recs/a", kThreeRecs}, {"recs/b", kThreeRecs}};
  const std::vector<std::string> order = {"recs/a", "recs/new/c", "recs/b"};
  const DyingHelper change = served({"data_store_crash_helper", {base_, "three"}});
  const DyingHelper play_back = served({"data_store_crash_helper", {base_, "open-each"}});
  lay_out(files);
  const Files before = snapshot();
  const int total = change.calls();
  ASSERT_GT(total, 0);
  // The last death before the commit point: every file written, none committed.
  Tree dead;
  for (int n = total; n >= 1 && dead.empty(); --n) {
    lay_out(files);
    ASSERT_EQ(change.run(n), kDiedAtCall);
    if (journal_left() && get("recs/a") != kThreeRecs && get("recs/b") != kThreeRecs) dead = capture_tree(base_ + "/data");
  }
  ASSERT_FALSE(dead.empty());
  int cuts = 0;
  at_every_cut(
      play_back, [&] { lay_out_tree(base_ + "/data", dead); },
      [&](int n, int total_calls, unsigned pattern) {
        ++cuts;
        const std::string what = "play-back cut at call " + std::to_string(n) + " of " +
                                 std::to_string(total_calls) + ", pattern " + std::to_string(pattern);
        open_each(order);
        EXPECT_EQ(settled(), before) << what;
        expect_nothing_left(what);
      },
      [&] { EXPECT_EQ(settled(), before); });
  EXPECT_GT(cuts, 0);
}

// A committed transaction whose clean-up died: each record is removed by
// the first open of its file, whichever is free first.
TEST_F(CrashTest, ACommittedTransactionIsFinishedWhicheverRecordIsFreeFirst) {
  const DyingHelper helper = served({"data_store_crash_helper", {base_, "update-two"}});
  lay_out(kTwo);
  const int total = helper.calls();
  ASSERT_GT(total, 0);
  lay_out(kTwo);
  ASSERT_EQ(helper.run(0), 0);
  const Files after = snapshot();
  // A death right after the journal's removal, both records still there
  // (looked for from the end).
  int n = total;
  for (; n >= 1; --n) {
    lay_out(kTwo);
    ASSERT_EQ(helper.run(n), kDiedAtCall);
    if (backups_left().size() == 2 && !journal_left()) break;
  }
  ASSERT_GE(n, 1);
  platform::File child;
  ASSERT_EQ(
      platform::open_file(backup_path_of("recs/b"), platform::Share::U, platform::Disposition::OpenExisting, child),
      platform::Err::None);
  open_each({"recs/a"});
  EXPECT_EQ(backups_left().size(), 1u) << "the held record stays";
  EXPECT_EQ(get("recs/a"), after.at("recs/a"));
  child.close();
  open_each({"recs/b"});
  EXPECT_EQ(snapshot(), after);
  EXPECT_EQ(backups_left(), std::vector<std::string>{});
}

// A dead store's change of two files, not committed: a new store that
// changes both puts each back from the dead store's journal first, and its
// own journal, though new, is not taken for the dead one's.
TEST_F(CrashTest, ANewStoreChangingBothFilesOfADeadTransactionPutsBothBackFirst) {
  const DyingHelper helper = served({"data_store_crash_helper", {base_, "update-two"}});
  lay_out(kTwo);
  const int total = helper.calls();
  ASSERT_GT(total, 0);
  // The last death before the commit point: both records there, both files written.
  int n = total;
  for (; n >= 1; --n) {
    lay_out(kTwo);
    ASSERT_EQ(helper.run(n), kDiedAtCall);
    if (backups_left().size() == 3 && get("recs/b") != kThreeRecs && journal_left()) break;
  }
  ASSERT_GE(n, 1);
  DataStore store;
  store.set_tries(2);
  TestRecord a("recs/a"), b("recs/b");
  a.name.set("mine");
  b.name.set("mine");
  ASSERT_EQ(store.update(a, 1), 0);
  EXPECT_EQ(store.update(b, 1), 0);
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_EQ(store.commit_all(), 0);
  const std::string mine = rec("1", "mine") + rec("2", "two") + rec("3", "three");
  EXPECT_EQ(get("recs/a"), mine);
  EXPECT_EQ(get("recs/b"), mine);
  // The dead journal outlives it (the new store held its own records when
  // the last dead one went) and goes with the next open.
  open_each({"recs/a"});
  EXPECT_EQ(backups_left(), std::vector<std::string>{});
}

// Files changed together again and again, ended at each call of the first
// two rounds and then killed at random moments: after the next opens every
// file is of one and the same round.
TEST_F(CrashTest, KilledAtRandomMomentsFilesChangedTogetherAreOfOneRound) {
  auto name_in = [&](const std::string& rel) -> std::string {
    const std::string bytes = get(rel);
    std::size_t at = bytes.find("name=");
    return at == std::string::npos ? "" : bytes.substr(at + 5, bytes.find('\r', at) - at - 5);
  };
  std::mt19937 random(20240701);
  // The next opens, from either end, after a death; the round the files are of.
  auto expect_one_round = [&](const std::string& what) {
    open_each(random() % 2 == 0 ? std::vector<std::string>{"recs/a", "recs/new/c", "recs/b"}
                                : std::vector<std::string>{"recs/b", "recs/new/c", "recs/a"});
    const std::string a = name_in("recs/a");
    const int round_of_a = std::atoi(a.c_str() + 1);
    EXPECT_EQ(name_in("recs/b"), a) << what;
    EXPECT_EQ(there("recs/new/c"), round_of_a % 2 == 1) << what << ": " << a.substr(0, 8);
    if (there("recs/new/c")) {
      EXPECT_EQ(name_in("recs/new/c"), a) << what;
    }
    expect_nothing_left(what);
    return round_of_a;
  };
  auto lay_out_round_zero = [&] { lay_out({{"recs/a", rec("1", "g0")}, {"recs/b", rec("1", "g0")}}); };
  // Ended right before each call in turn until the second round is in: the
  // deaths inside a change are there whatever the machine's speed.
  int mid_change = 0;  // deaths that left records to settle
  int n = 1;
  for (; n < 5000; ++n) {
    lay_out_round_zero();
    HelperProcess h({base_, "loop-three", "call", std::to_string(n)}, "data_store_crash_helper");
    ASSERT_TRUE(h.wait_ready());
    ASSERT_EQ(h.wait(), kDiedAtCall) << "call " << n;
    if (!backups_left().empty()) ++mid_change;
    if (expect_one_round("died at call " + std::to_string(n)) >= 2 || HasFailure()) break;
  }
  EXPECT_LT(n, 5000) << "the second round never came in";
  EXPECT_GT(mid_change, 0);
  // Killed at random moments: only what the next opens find is judged.
  int kills = 0;
  for (int round = 0; round < 40; ++round) {
    lay_out_round_zero();
    HelperProcess h({base_, "loop-three", std::to_string(random() % 10000)}, "data_store_crash_helper");
    ASSERT_TRUE(h.wait_ready());
    if (h.wait() == -1) ++kills;
    expect_one_round("round " + std::to_string(round));
    if (HasFailure()) break;
  }
  EXPECT_EQ(kills, 40);
}

// A file of several MB updated again and again, killed at random moments.
TEST_F(CrashTest, KilledAtRandomMomentsTheFileIsWholeAfterTheNextOpen) {
  std::string head, tail;
  for (int i = 1; i <= 20000; ++i) tail += rec(std::to_string(i + 2), std::string(90, 'a' + i % 26));
  head = rec("1", "first");
  const std::string long_state = head + rec("2", std::string(3000, 'L')) + tail;
  const std::string short_state = head + rec("2", "short") + tail;
  const std::string start = head + rec("2", "start") + tail;
  std::mt19937 random(20240607);
  int kills = 0;
  for (int round = 0; round < 200; ++round) {
    put("recs/big", round % 2 == 0 ? start : long_state);
    HelperProcess h({base_, "loop", "recs/big", std::to_string(random() % 25000)}, "data_store_crash_helper");
    ASSERT_TRUE(h.wait_ready());
    if (h.wait() == -1) ++kills;
    open_each({"recs/big"});
    std::string now = get("recs/big");
    bool whole = now == long_state || now == short_state || now == start;
    EXPECT_TRUE(whole) << "round " << round << ": " << now.size() << " bytes";
    EXPECT_EQ(backups_left(), std::vector<std::string>{}) << "round " << round;
    remove_backups();
    if (!whole) break;
  }
  EXPECT_EQ(kills, 200);
}

// Files created and removed again and again, killed at random moments.
TEST_F(CrashTest, KilledWhileCreatingTheFileIsWholeOrMissingAfterTheNextOpen) {
  fs::create_directories(data("tmp"));
  const std::string whole = rec("1", std::string(5000, 'N'));
  std::mt19937 random(20240611);
  for (int round = 0; round < 100; ++round) {
    fs::remove_all(data("recs"));  // each round creates the file first
    HelperProcess h({base_, "loop-create", "recs/new/data", std::to_string(random() % 5000)},
                    "data_store_crash_helper");
    ASSERT_TRUE(h.wait_ready());
    EXPECT_EQ(h.wait(), -1);
    open_each({"recs/new/data"});
    if (there("recs/new/data")) {
      EXPECT_EQ(get("recs/new/data"), whole) << "round " << round;
      EXPECT_FALSE(marked("recs/new/data")) << "round " << round;
    }
    EXPECT_EQ(backups_left(), std::vector<std::string>{}) << "round " << round;
    remove_backups();
  }
}

// ---- Created files ----------------------------------------------------------------------

class CreatedFileTest : public CrashTest {
 protected:
  // What a store that died after creating recs/new/sub/data leaves: the file
  // and the directories made for it, all marked, held by nobody.
  void lay_out_dead_creation() {
    put("recs/keep", kThreeRecs);
    put("recs/new/sub/data", rec("1", "half"));
    for (const char* rel : {"recs/new", "recs/new/sub", "recs/new/sub/data"}) mark(rel);
  }
  static void set_mode(const std::string& path, bool pending) {
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    ASSERT_EQ(::chmod(path.c_str(), pending ? (st.st_mode | S_ISVTX) : (st.st_mode & ~S_ISVTX)), 0);
  }
  void mark(const std::string& rel) { set_mode(data(rel), true); }
};

TEST_F(CreatedFileTest, ADeadStoresCreationGoesWithItsDirectoriesAtTheNextOpen) {
  struct Case {
    const char* name;
    std::function<int(DataStore&, TestRecord&)> open;
    int code;
    bool there_after;
  };
  const Case cases[] = {
      {"read", [](DataStore& s, TestRecord& r) { return s.load_first(r); }, kMissing, false},
      {"update", [](DataStore& s, TestRecord& r) { return s.update(r, 1); }, kMissing, false},
      {"insert", [](DataStore& s, TestRecord& r) { return s.insert(r); }, 0, true},
      {"remove", [](DataStore& s, TestRecord& r) { return s.remove_file(r); }, 0, false},
  };
  for (const Case& c : cases) {
    lay_out_dead_creation();
    {
      DataStore store;
      store.set_tries(1);
      TestRecord r("recs/new/sub/data");
      r.name.set("new");
      EXPECT_EQ(c.open(store, r), c.code) << c.name;
    }
    EXPECT_EQ(there("recs/new/sub/data"), c.there_after) << c.name;
    if (c.there_after) {
      EXPECT_EQ(get("recs/new/sub/data"), rec("1", "new")) << c.name;
      EXPECT_FALSE(marked("recs/new/sub/data")) << c.name;
      EXPECT_FALSE(marked("recs/new/sub")) << c.name;
    } else {
      EXPECT_FALSE(there("recs/new")) << c.name << ": its empty marked directories go too";
    }
    EXPECT_EQ(get("recs/keep"), kThreeRecs) << c.name;
    fs::remove_all(data("recs"));
  }
}

TEST_F(CreatedFileTest, AMarkedDirectoryThatHoldsOtherFilesStays) {
  lay_out_dead_creation();
  put("recs/new/other", kThreeRecs);
  DataStore store;
  TestRecord r("recs/new/sub/data");
  EXPECT_EQ(store.load_first(r), kMissing);
  EXPECT_FALSE(there("recs/new/sub"));
  EXPECT_EQ(get("recs/new/other"), kThreeRecs);
}

// A store that died between making directories and creating its file left
// them empty and marked: a later creation there takes them up, and its
// commit clears their marks (its roll-back removes them).
TEST_F(CreatedFileTest, ACreationInADeadStoresEmptyMarkedDirectoriesTakesThemUp) {
  for (const bool commits : {true, false}) {
    SCOPED_TRACE(commits ? "committed" : "rolled back");
    fs::remove_all(data("recs"));
    fs::create_directories(data("recs/new/sub"));
    mark("recs/new");
    mark("recs/new/sub");
    DataStore store;
    TestRecord r("recs/new/sub/data");
    r.name.set("new");
    ASSERT_EQ(store.insert(r), 0);
    if (commits) {
      ASSERT_EQ(store.commit_all(), 0);
      EXPECT_EQ(get("recs/new/sub/data"), rec("1", "new"));
      EXPECT_FALSE(marked("recs/new"));
      EXPECT_FALSE(marked("recs/new/sub"));
    } else {
      store.mark_failed();
      ASSERT_EQ(store.close_all_files(), 0);
      EXPECT_FALSE(there("recs/new"));
    }
    EXPECT_TRUE(there("recs"));
    expect_nothing_left(commits ? "committed" : "rolled back");
  }
}

TEST_F(CreatedFileTest, ALivingCreatorsFileIsBusyNotRemoved) {
  lay_out_dead_creation();
  platform::File holder;
  ASSERT_EQ(platform::open_file(data("recs/new/sub/data"), platform::Share::U, platform::Disposition::OpenExisting,
                                holder),
            platform::Err::None);
  {
    DataStore store;
    store.set_tries(2);
    TestRecord r("recs/new/sub/data");
    EXPECT_EQ(store.load_first(r), kBusy);
    EXPECT_EQ(store.insert(r), kBusy);
  }
  EXPECT_TRUE(there("recs/new/sub/data"));
  holder.close();
  // A creator that lets others read: a reader sharing writing reads its file as it stands.
  ASSERT_EQ(platform::open_file(data("recs/new/sub/data"), platform::Share::Us, platform::Disposition::OpenExisting,
                                holder),
            platform::Err::None);
  DataStore reader;
  reader.set_share(true);
  TestRecord r("recs/new/sub/data");
  EXPECT_EQ(reader.load_first(r), 0);
  EXPECT_STREQ(r.name.c_str(), "half");
  EXPECT_TRUE(marked("recs/new/sub/data"));
}

TEST_F(CreatedFileTest, ACreatedFileIsMarkedUntilItsStoreCommits) {
  {
    DataStore store;
    TestRecord r("recs/new/data");
    r.name.set("new");
    ASSERT_EQ(store.insert(r), 0);
    EXPECT_TRUE(marked("recs/new/data"));
    EXPECT_TRUE(marked("recs/new"));
  }
  EXPECT_FALSE(marked("recs/new/data"));
  EXPECT_FALSE(marked("recs/new"));
  EXPECT_EQ(get("recs/new/data"), rec("1", "new"));
  // A commit that cannot clear the mark keeps nothing.
  platform::testing::fail_nth(platform::testing::Op::Mark, 1);
  {
    DataStore store;
    TestRecord r("recs/other");
    r.name.set("new");
    ASSERT_EQ(store.insert(r), 0);
    EXPECT_EQ(store.close(r), kWriteFailed);
  }
  EXPECT_FALSE(there("recs/other"));
}

// Another process's store dies after this process looked at the backup
// directory: the next open in this process still finds its backup.
TEST_F(CreatedFileTest, ABackupLeftAfterThisProcessLookedIsFound) {
  fs::create_directories(data("tmp"));
  put("recs/data", kThreeRecs);
  open_each({"recs/data"});  // nothing there: opens need not look for backups now
  HeldBackup backup;
  ASSERT_EQ(backup.create(backup_path_of("recs/data"), "recs/data", BackupOf::Existing, {}), platform::Err::None);
  {
    platform::File data_file;
    ASSERT_EQ(platform::open_file(data("recs/data"), platform::Share::U, platform::Disposition::OpenExisting,
                                  data_file),
              platform::Err::None);
    std::vector<char> buf(4096);
    ASSERT_EQ(backup.fill_from(data_file, buf), 0);
  }
  backup.abandon();  // its store died
  put("recs/data", "object 1\r\nname=half");
  DataStore store;
  TestRecord r;
  EXPECT_EQ(store.load_first(r), 0);
  EXPECT_EQ(get("recs/data"), kThreeRecs);
}

// ---- Removal between processes ------------------------------------------------------

TEST_F(CrashTest, RolledBackRemovalNeverOverwritesAnotherStoresFile) {
  put("status", kThreeRecs);
  DataStore a;
  TestRecord removed("status");
  ASSERT_EQ(a.remove_file(removed), 0);
  // Another process finds the file held while the removal is not committed...
  {
    DataStore b;
    b.set_tries(2);
    TestRecord r("status");
    r.name.set("b's record");
    EXPECT_EQ(b.insert(r), kBusy);
    EXPECT_EQ(b.load_first(r), kBusy);
  }
  a.mark_failed();
  EXPECT_EQ(a.close_all_files(), 0);
  EXPECT_EQ(get("status"), kThreeRecs);
  // ... and once it is committed, finds it missing and may create it.
  ASSERT_EQ(a.remove_file(removed), 0);
  a.commit();
  EXPECT_EQ(a.close_all_files(), 0);
  DataStore b;
  TestRecord r("status");
  r.name.set("b's record");
  EXPECT_EQ(b.insert(r), 0);
}

}  // namespace
}  // namespace tlv::store_test
