// Several files of one store committed as one, and operations run again
// when they would wait for each other.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "store/backup_file.h"
#include "store/codes.h"
#include "store/data_store.h"
#include "store/store_fixture_test_support.h"
#include "store/store_test_support.h"
#include "store/transaction.h"

namespace tlv::store_test {
namespace {

using platform::testing::Op;

const std::string kOld = rec("1", "one") + rec("2", "two");

// Every test starts with the same two records in recs/a and recs/b, so a rollback shows as kOld
// and a commit as with_two. Back-offs between runs land in pauses_, an open's own waits for a busy
// file in the inherited sleeps_; the two tell giving way from waiting.
class TransactionTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    put("recs/a", kOld);
    put("recs/b", kOld);
    // Passes on the number of the pause, counted from 1, so that on_pause_ can act between two
    // chosen runs.
    platform::testing::set_sleep_ms_hook([this](int ms) {
      pauses_.push_back(ms);
      if (on_pause_) on_pause_(static_cast<int>(pauses_.size()));
    });
  }
  // Record 2 of the file named `name` by another store: 0, or its code.
  static int update(DataStore& store, const char* path, const char* name) {
    TestRecord r(path);
    r.name.set(name);
    return store.update(r, 2);
  }
  std::string with_two(const std::string& name) const { return rec("1", "one") + rec("2", name); }
  // Record 2 of recs/a named A and of recs/b named B, through a_ and b_.
  void change_both(DataStore& store) {
    a_.name.set("A");
    b_.name.set("B");
    ASSERT_EQ(store.update(a_, 2), 0);
    ASSERT_EQ(store.update(b_, 2), 0);
  }
  // Whether another store may read the file now.
  static bool readable(const char* path) {
    // One try only, so that a held file is answered soon. The load is a real open: it also
    // finishes what a commit left behind.
    DataStore other;
    other.set_tries(1);
    TestRecord r(path);
    return other.load_by_id(r, 1) == 0;
  }

  TestRecord a_{"recs/a"};
  TestRecord b_{"recs/b"};
  std::vector<int> pauses_;
  std::function<void(int)> on_pause_;
};

// ---- Commit ------------------------------------------------------------------------------------

TEST_F(TransactionTest, OneOfSeveralFilesClosedStaysHeldUntilTheLastCommitsThemAll) {
  DataStore store;
  change_both(store);
  EXPECT_EQ(store.close(a_), 0);
  // Closing a_ answered 0 though nothing is committed yet; its file stays held until b_, the last
  // one open, is closed too.
  EXPECT_FALSE(readable("recs/a")) << "committed alone it could be seen without b's change";
  EXPECT_EQ(backups_left().size(), 3u);  // two records and the journal
  EXPECT_EQ(store.close(b_), 0);
  EXPECT_TRUE(store.committed());
  EXPECT_EQ(get("recs/a"), with_two("A"));
  EXPECT_EQ(get("recs/b"), with_two("B"));
  EXPECT_EQ(backups_left(), std::vector<std::string>{});
  EXPECT_TRUE(readable("recs/a"));
}

TEST_F(TransactionTest, AStoreMarkedFailedPutsBackAFileClosedBeforeAsWell) {
  DataStore store;
  change_both(store);
  ASSERT_EQ(store.close(a_), 0);
  store.mark_failed();
  // The 0 says that putting back worked, not that the change was kept; committed() tells that.
  EXPECT_EQ(store.close_all_files(), 0);
  EXPECT_FALSE(store.committed());
  EXPECT_EQ(get("recs/a"), kOld);
  EXPECT_EQ(get("recs/b"), kOld);
}

TEST_F(TransactionTest, AFileClosedIsTakenUpAgainAsItStandsByTheStoresNextOpen) {
  // again reopens recs/a through the same store after its close; a_after is what a commit then
  // leaves, empty for a file that is gone.
  struct Case {
    const char* what;
    std::function<void(DataStore&)> again;
    std::string a_after;
  };
  const Case cases[] = {
      {"read",
       [](DataStore& s) {
         TestRecord r("recs/a");
         ASSERT_EQ(s.load_by_id(r, 2), 0);
         EXPECT_STREQ(r.name.c_str(), "A");
       },
       with_two("A")},
      {"update", [](DataStore& s) { ASSERT_EQ(update(s, "recs/a", "again"), 0); }, with_two("again")},
      {"removal",
       [](DataStore& s) {
         TestRecord r("recs/a");
         ASSERT_EQ(s.remove_file(r), 0);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool fail : {false, true}) {
      put("recs/a", kOld);
      put("recs/b", kOld);
      {
        DataStore store;
        change_both(store);
        ASSERT_EQ(store.close(a_), 0);
        c.again(store);
        if (fail) store.mark_failed();
        EXPECT_EQ(store.close_all_files(), 0);
      }
      // A failed store goes back to the text from before its first change, not to the one at the
      // close: even the removed file returns as kOld.
      EXPECT_EQ(there("recs/a") ? get("recs/a") : "", fail ? kOld : c.a_after);
      EXPECT_EQ(get("recs/b"), fail ? kOld : with_two("B"));
    }
  }
}

TEST_F(TransactionTest, AFailureBeforeTheCommitPointPutsEveryFileBack) {
  // A created file whose record cannot be made or written, whose mark
  // cannot be cleared, the journal's write, the journal's removal (the
  // commit point itself): each fails the whole commit.
  struct Fault {
    // nth counts from the fail_nth call, made after the update and the insert, so the fault hits
    // the commit's own calls: {Op::Write, 2} lets the created file's record be written and fails
    // the journal's write.
    Op op;
    int nth;
    int answer;  // 0: any failure
  };
  const Fault faults[] = {{Op::Open, 1, 0}, {Op::Write, 1, 0}, {Op::Mark, 1, 0}, {Op::Write, 2, 0},
                          {Op::Remove, 1, kCommitFailed}};
  for (auto [op, nth, answer] : faults) {
    SCOPED_TRACE(static_cast<int>(op));
    // Nothing is put again between rounds: each starts from the files the last rollback left.
    DataStore store;
    ASSERT_EQ(update(store, "recs/a", "A"), 0);
    TestRecord c("recs/new/c");
    c.name.set("C");
    ASSERT_EQ(store.insert(c), 0);
    platform::testing::fail_nth(op, nth);
    const int rc = store.commit_all();
    EXPECT_NE(rc, 0);
    if (answer != 0) {
      EXPECT_EQ(rc, answer);
    }
    platform::testing::reset_faults();
    EXPECT_FALSE(store.committed());
    EXPECT_EQ(get("recs/a"), kOld);
    EXPECT_FALSE(there("recs/new/c"));
  }
}

TEST_F(TransactionTest, ARecordLeftAfterTheCommitPointIsAnsweredAndTheNextOpenFinishesIt) {
  // The same fault is answered in two ways: commit_all gives 0, since the change is kept, while
  // close_all_files reports the record it could not remove. A caller of the latter must ask
  // committed() before taking the failure for a rollback.
  for (bool through_commit_all : {false, true}) {
    SCOPED_TRACE(through_commit_all);
    put("recs/a", kOld);
    put("recs/b", kOld);
    DataStore store;
    change_both(store);
    // The first removal after the journal's: a record, which is emptied.
    platform::testing::fail_nth(Op::Remove, 2);
    if (through_commit_all) {
      EXPECT_EQ(store.commit_all(), 0);
    } else {
      EXPECT_EQ(store.close_all_files(), kRemoveFailed);
    }
    platform::testing::reset_faults();
    EXPECT_TRUE(store.committed());
    EXPECT_EQ(get("recs/a"), with_two("A"));
    EXPECT_EQ(get("recs/b"), with_two("B"));
    EXPECT_EQ(backups_left().size(), 1u) << "the record that could not go stays, emptied";
    // Either file may own the record left, so both are opened; the store above is still alive but
    // no longer holds them.
    for (const char* path : {"recs/b", "recs/a"}) EXPECT_TRUE(readable(path));
    EXPECT_EQ(backups_left(), std::vector<std::string>{});
    EXPECT_EQ(get("recs/a"), with_two("A"));
    EXPECT_EQ(get("recs/b"), with_two("B"));
  }
}

// The record emptied after a commit (it could not go) is no dead change:
// a store that already holds a journal of its own opens the file at once.
TEST_F(TransactionTest, ARecordEmptiedAfterItsCommitDoesNotStopTheNextTransaction) {
  put("recs/a", kOld);
  put("recs/b", kOld);
  {
    DataStore store;
    change_both(store);
    platform::testing::fail_nth(Op::Remove, 2);
    EXPECT_EQ(store.close_all_files(), kRemoveFailed);
    platform::testing::reset_faults();
  }
  ASSERT_EQ(backups_left().size(), 1u);
  DataStore next;
  // With one try, an open that had to be tried again would fail.
  next.set_tries(1);
  for (const char* path : {"recs/b", "recs/a"}) EXPECT_EQ(update(next, path, "C"), 0) << path;
  EXPECT_EQ(next.commit_all(), 0);
  EXPECT_EQ(get("recs/a"), with_two("C"));
  EXPECT_EQ(get("recs/b"), with_two("C"));
}

TEST_F(TransactionTest, AStoreOfOneFileCommitsLikeOneOfSeveral) {
  // Its journal and record were made by its open: the commit opens nothing
  // and removes the two.
  DataStore store;
  ASSERT_EQ(update(store, "recs/a", "A"), 0);
  const int opens = platform::testing::calls(Op::Open);
  // No removal so far, so the 2 counted below are the commit's: first the journal, which is the
  // commit point, then the record.
  EXPECT_EQ(platform::testing::calls(Op::Remove), 0);
  EXPECT_EQ(store.commit_all(), 0);
  EXPECT_EQ(platform::testing::calls(Op::Open), opens);
  EXPECT_EQ(platform::testing::calls(Op::Remove), 2);
}

// ---- Giving way ---------------------------------------------------------------------------------

TEST_F(TransactionTest, AStoreThatGivesWayAnswersBusyAtOnceOnlyWhileItHoldsAnotherFile) {
  DataStore holder;
  ASSERT_EQ(update(holder, "recs/b", "held"), 0);
  DataStore store;
  store.set_give_way(true);
  store.set_tries(3);
  EXPECT_EQ(update(store, "recs/b", "B"), kBusy);  // holds nothing yet: waits as ever
  // Three tries make three waits, one after the last try too. The store held nothing, so waiting
  // could not close a circle and this busy answer is no conflict.
  EXPECT_EQ(sleeps_.size(), 3u);
  EXPECT_FALSE(store.conflicted());
  sleeps_.clear();
  ASSERT_EQ(update(store, "recs/a", "A"), 0);
  EXPECT_EQ(update(store, "recs/b", "B"), kBusy);
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_TRUE(store.conflicted());
  EXPECT_NE(store.error(), 0) << "the store rolls back as for any failure";
}

TEST_F(TransactionTest, ARunThatGaveWayRunsAgainAfterABackOffUntilTheOtherLetsGo) {
  DataStore holder;
  ASSERT_EQ(update(holder, "recs/b", "held"), 0);
  // The holder lets go in the second pause: runs 1 and 2 give way at recs/b, run 3 gets both
  // files.
  on_pause_ = [&](int n) {
    if (n == 2) {
      EXPECT_EQ(holder.close_all_files(), 0);
    }
  };
  int runs = 0;
  const int rc = run_transaction(TransactionSettings{}, [&](DataStore& store) {
    ++runs;
    if (int rc = update(store, "recs/a", "A"); rc != 0) return rc;
    return update(store, "recs/b", "B");
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(runs, 3);
  ASSERT_EQ(pauses_.size(), 2u);
  EXPECT_GE(pauses_[0], 1);
  // A pause is 1 plus a random number below the cap. The cap starts at 10 and doubles after each
  // pause: 1 to 10 ms first, then 1 to 20.
  EXPECT_LE(pauses_[0], 10);
  EXPECT_LE(pauses_[1], 20);
  EXPECT_TRUE(sleeps_.empty()) << "no run waited for the held file";
  EXPECT_EQ(get("recs/a"), with_two("A"));
  EXPECT_EQ(get("recs/b"), with_two("B"));
}

TEST_F(TransactionTest, TheRunsEndWithTheStoresWaitingBudget) {
  DataStore holder;
  ASSERT_EQ(update(holder, "recs/b", "held"), 0);
  struct Case {
    int tries, wait_seconds;
  };
  // With {2, 1} the budget is 2 x 1 x 1000 = 2000 ms of back-off, in however many runs. With {4,
  // 0} runs are counted instead: 4 of them, with 3 pauses between.
  for (Case c : {Case{2, 1}, Case{4, 0}}) {
    SCOPED_TRACE(c.wait_seconds);
    pauses_.clear();
    int runs = 0;
    const int rc = run_transaction(TransactionSettings{c.tries, c.wait_seconds}, [&](DataStore& store) {
      ++runs;
      if (int rc = update(store, "recs/a", "A"); rc != 0) return rc;
      return update(store, "recs/b", "B");
    });
    EXPECT_EQ(rc, kBusy);
    int slept = 0;
    for (int ms : pauses_) slept += ms;
    if (c.wait_seconds > 0) {
      EXPECT_GE(slept, c.tries * c.wait_seconds * 1000);
      // The budget is checked before a pause, so the last one may overrun it: 1990 ms slept and
      // 300 more make 2290, but without that pause the sum is below 2000.
      EXPECT_LT(slept - pauses_.back(), c.tries * c.wait_seconds * 1000);
    } else {
      EXPECT_EQ(runs, c.tries);
    }
    EXPECT_EQ(get("recs/a"), kOld);
  }
}

TEST_F(TransactionTest, ARunThatFailsPutsEveryFileBackAndAnswersOnce) {
  int runs = 0;
  const int rc = run_transaction(TransactionSettings{}, [&](DataStore& store) {
    ++runs;
    if (int rc = update(store, "recs/a", "A"); rc != 0) return rc;
    // No open gave way, so this failure ends the runs at once, whatever is left of the budget.
    return -7;
  });
  EXPECT_EQ(rc, -7);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(get("recs/a"), kOld);
  // A commit that fails is the answer too.
  platform::testing::fail_nth(Op::Mark, 1);
  const int failed = run_transaction(TransactionSettings{}, [&](DataStore& store) {
    if (int rc = update(store, "recs/a", "A"); rc != 0) return rc;
    TestRecord c("recs/c");
    return store.insert(c);
  });
  // The callable answered 0; this code comes from the commit inside finished, which puts it in rc.
  // Whether to run again was settled before the commit, so a failed one is not repeated.
  EXPECT_EQ(failed, kWriteFailed);
  EXPECT_EQ(get("recs/a"), kOld);
  EXPECT_FALSE(there("recs/c"));
}

}  // namespace
}  // namespace tlv::store_test
