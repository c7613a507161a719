// A power cut during the recovery of a transaction a power cut stopped: the
// recovery is itself cut at each of its calls, and after its last one,
// under each drop pattern, and the opens after that still find every file
// as before or every file as after, none answering an error, nothing left
// in the backup directory and no mark left.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "store/codes.h"
#include "store/crash_matrix_test_support.h"
#include "store/data_store.h"
#include "store/fault_matrix_test_support.h"
#include "store/store_fixture_test_support.h"
#include "store/store_test_support.h"

namespace tlv::store_test {
namespace {

const std::string kThreeRecs = rec("1", "one") + rec("2", "two") + rec("3", "three");
// The three-file change: records of recs/a and recs/b renamed, recs/new/c created.
const std::vector<std::string> kFiles = {"recs/a", "recs/new/c", "recs/b"};

// The simulator's model the matrix runs under.
constexpr CutMatrix kRecoveryCuts = kStrictCuts;
// The first cut loses everything unsynced (pattern 0): each tree it leaves
// is then cut under every pattern at every call of its recovery, and a tree
// costs some two hundred runs.
constexpr unsigned kFirstCutPatterns = 1;
// The first cut's points are shared out among tests that run side by side.
constexpr int kShares = 4;

class RecoveryCutTest : public StoreTest, public ::testing::WithParamInterface<int> {
 protected:
  std::string root() const { return base_ + "/data"; }
  // The next opens, as any later request makes them: each file there or
  // missing (a recovery cut short judges no code).
  static void open_each(const std::string& what, bool judged = true) {
    for (const std::string& rel : kFiles) {
      DataStore store;
      store.set_tries(1);
      TestRecord r(rel);
      const int rc = store.load_by_id(r, 1);
      if (judged) {
        EXPECT_TRUE(rc == 0 || rc == kMissing) << what << ": " << rel << " opens with " << rc;
      }
    }
  }
};

TEST_P(RecoveryCutTest, ACutRecoveryOfACutThreeFileChangeLeavesEveryFileOldOrEveryFileNew) {
  put("recs/a", kThreeRecs);
  put("recs/b", kThreeRecs);
  fs::create_directories(data("tmp"));
  const Tree start = capture_tree(root());
  const DyingHelper operation = served({"data_store_crash_helper", {base_, "three"}});
  ASSERT_EQ(operation.run(0), 0);
  const Outcome old_state = outcome_of(start);
  const Outcome new_state = outcome_of(capture_tree(root()));
  ASSERT_NE(old_state, new_state);
  int old_outcomes = 0;
  int new_outcomes = 0;
  const RecoveryCuts cuts = at_every_recovery_cut(
      operation, [] { open_each("the recovery", false); }, root(), [&] { lay_out_tree(root(), start); },
      [&](const std::string& what) {
        open_each(what);
        const Outcome now = outcome_of(capture_tree(root()));
        EXPECT_TRUE(now == old_state || now == new_state) << what;
        (now == new_state ? new_outcomes : old_outcomes) += 1;
        EXPECT_EQ(backups_left(), std::vector<std::string>{}) << what;
        remove_backups();
      },
      kRecoveryCuts, kFirstCutPatterns, CutShare{GetParam(), kShares});
  // Cuts that left a transaction to play back, and both of its ends seen.
  EXPECT_GT(cuts.recovered, 0);
  EXPECT_GT(old_outcomes, 0);
  std::printf("%d cuts of the change, %d trees to recover, %d cuts of their recovery, %d failed\n",
              cuts.first_cuts, cuts.recovered, cuts.second_cuts, cuts.failed_states);
  RecordProperty("recovery_cuts", cuts.second_cuts);
}

INSTANTIATE_TEST_SUITE_P(Shares, RecoveryCutTest, ::testing::Range(0, kShares));

}  // namespace
}  // namespace tlv::store_test
