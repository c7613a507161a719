#include "store/transaction.h"

#include <algorithm>
#include <cstdint>

#include "platform/platform.h"

namespace tlv {

namespace {

// The first back-off is up to this long; each one after a run that gave way
// again may be twice as long, up to the last.
constexpr int kFirstBackOffMs = 10;
constexpr int kLastBackOffMs = 640;

int random_below(int n) {
  std::uint32_t r = 0;
  if (platform::random_bytes(&r, sizeof r) != platform::Err::None) {
    r = static_cast<std::uint32_t>(platform::clock_nanoseconds());
  }
  return static_cast<int>(r % static_cast<std::uint32_t>(n));
}

}  // namespace

TransactionRuns::TransactionRuns(const TransactionSettings& settings)
    : settings_(settings), cap_ms_(kFirstBackOffMs) {}

void TransactionRuns::prepare(DataStore& store) const {
  store.set_retry(settings_.retry);
  store.set_share(settings_.share);
  store.set_give_way(true);
}

bool TransactionRuns::finished(DataStore& store, int& rc) {
  ++runs_;
  const RetryPolicy& retry = settings_.retry;
  const long budget_ms = static_cast<long>(std::max(retry.tries, 1)) * std::max(retry.wait_seconds, 0) * 1000;
  const bool again = store.conflicted() && (budget_ms > 0 ? slept_ms_ < budget_ms : runs_ < retry.tries);
  if (!again) {
    if (rc == 0) {
      rc = store.commit_all();
    } else {
      store.mark_failed();
      // rc is the answer; a restore that fails leaves its backup, which the
      // next open of the file finishes.
      (void)store.close_all_files();
    }
    return true;
  }
  // Gave way: nothing of this run stays, and the next starts a little later
  // than the other party's.
  store.mark_failed();
  (void)store.close_all_files();  // the next run's opens finish a restore that failed
  const int pause = 1 + random_below(cap_ms_);
  platform::sleep_milliseconds(pause);
  slept_ms_ += pause;
  cap_ms_ = std::min(cap_ms_ * 2, kLastBackOffMs);
  return false;
}

}  // namespace tlv
