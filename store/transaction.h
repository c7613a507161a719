// An operation over several files run as one transaction that never waits in
// a circle. Two operations that take the same files in opposite order would
// each hold one and wait for the other's until their tries ran out; run
// through run_transaction, an open that finds its file busy while the store
// holds another file gives way at once, the whole operation is put back, and
// after a short random back-off it runs again from the start on a fresh
// store. The first open of each run holds nothing and waits as ever.
//
// Module code wraps an operation whose state is rebuilt by each run (its
// objects made inside the callable, or reset at its start):
//
//   int rc = run_transaction(TransactionSettings{retry}, [&](DataStore& store) {
//     Entry working;                       // fresh for each run
//     if (int rc = store.open_update(...); rc != 0) return rc;
//     ...
//     return 0;                            // 0 commits, anything else puts back
//   });
//
// The callable must not commit or close the store itself; what must happen
// only once the change is committed (removing files it no longer names)
// follows run_transaction's 0.
#pragma once

#include "store/data_store.h"
#include "store/retry_policy.h"

namespace tlv {

struct TransactionSettings {
  RetryPolicy retry;    // as DataStore::set_retry
  bool share = false;   // as DataStore::set_share
};

// Decides, after each run of an operation, whether it runs again (internal
// to run_transaction).
class TransactionRuns {
 public:
  explicit TransactionRuns(const TransactionSettings& settings);
  // Sets up the fresh store of a run.
  void prepare(DataStore& store) const;
  // Ends a run that answered rc: true when it is the last (rc is then the
  // operation's answer: 0 when committed), false after the back-off before
  // the next run.
  bool finished(DataStore& store, int& rc);
  int runs() const { return runs_; }

 private:
  TransactionSettings settings_;
  int runs_ = 0;
  long slept_ms_ = 0;
  int cap_ms_;
};

// Runs fn (DataStore&) -> int on a fresh store that gives way, again after
// each run in which an open gave way, for as long as the back-offs stay
// within the store's waiting budget (tries x wait_seconds of its retry
// policy; with no wait, up to `tries` runs). A run that answers 0 is committed (DataStore::commit_all:
// a failure of the commit is the answer); any other answer puts every file
// back and is the answer, unless the run gave way and the budget allows
// another.
template <typename F>
int run_transaction(const TransactionSettings& settings, F&& fn) {
  TransactionRuns runs(settings);
  for (;;) {
    DataStore store;
    runs.prepare(store);
    int rc = fn(store);
    if (runs.finished(store, rc)) return rc;
  }
}

}  // namespace tlv
