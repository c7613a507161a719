// How an open meets a file that another handle holds: tried again after a
// sleep, until its tries run out. Every store, transaction and module
// operation takes its policy from here; a caller that wants other tries
// copies the default and changes it.
#pragma once

#include "platform/platform.h"
#include "store/codes.h"

namespace tlv {

struct RetryPolicy {
  int tries = 10;        // tries in all, the first included; 0 or less: none, busy at once
  int wait_seconds = 1;  // slept between two tries
};

// After the last try that found the file held: the answer at once, or one
// more sleep first (the exclusive opens wait out their last try, so that a
// caller that tries again finds the holder a second further on).
enum class LastTry { Answers, Sleeps };

// Runs attempt() -> int until it answers anything but kBusy, or the
// policy's tries are spent (kBusy then). kBusy is the one busy code: a
// denied permission, a missing file and every other failure end the loop
// at once, as waiting changes none of them. A layer with a busy code of
// its own maps it to kBusy inside attempt. The sleeps go through the
// platform, whose hook tests count.
template <typename Attempt>
int retry_while_busy(const RetryPolicy& policy, Attempt&& attempt, LastTry last = LastTry::Answers) {
  for (int i = 1; i <= policy.tries; ++i) {
    const int rc = attempt();
    if (rc != kBusy) return rc;
    if (i < policy.tries || last == LastTry::Sleeps) platform::sleep_seconds(policy.wait_seconds);
  }
  return kBusy;
}

}  // namespace tlv
