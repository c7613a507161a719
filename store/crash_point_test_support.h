// Ending a helper process at a chosen platform call, so that a test can stop
// an operation at every call it makes and then look at what the next opens
// of its files find. A folder's *_helper.cc runs the operation through
// run_dying_at:
//
//   int main(int argc, char** argv) {
//     tlv::app_set_directories(argv[1]);
//     return tlv::store_test::run_dying_at(std::atoi(argv[2]), [] { return my_operation(); });
//   }
//
// With n = 0 the operation runs whole and the helper says "calls <count>"
// (exit 0, or 1 when the operation failed); with n > 0 the process ends with
// _exit(kDiedAtCall) right before the operation's nth platform call, or
// right after its last when n is one past it. The
// test side is at_every_call (crash_matrix_test_support.h).
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace tlv::store_test {

// The exit status of a helper that ended itself at its call.
inline constexpr int kDiedAtCall = 3;

// Set in a helper's environment, the end at the call is a power cut of this
// pattern (platform::testing::cut_power): what no sync made durable since
// the helper started is kept, lost or torn before the process ends.
inline constexpr const char* kPowerCutVariable = "TLV_POWER_CUT";
// Beside it, "lenient" for the simulator's lenient model (strict otherwise).
inline constexpr const char* kPowerModelVariable = "TLV_POWER_MODEL";

// The power cut a helper's environment asks for: pattern -1 for none.
struct AskedCut {
  int pattern = -1;
  platform::testing::PowerModel model = platform::testing::PowerModel::Strict;
};

inline AskedCut asked_cut() {
  AskedCut out;
  const char* cut = ::getenv(kPowerCutVariable);
  out.pattern = cut != nullptr && *cut != '\0' ? std::atoi(cut) : -1;
  const char* model = ::getenv(kPowerModelVariable);
  if (model != nullptr && std::string(model) == "lenient") out.model = platform::testing::PowerModel::Lenient;
  return out;
}

// Cuts the power as asked, when asked: the caller then ends its process.
inline void cut_as_asked(const AskedCut& cut) {
  if (cut.pattern >= 0) platform::testing::cut_power(static_cast<unsigned>(cut.pattern), cut.model);
}

namespace crash_point {
inline int die_at = 0;
inline int calls = 0;
inline AskedCut cut;
}  // namespace crash_point

// Counts the platform calls from now and ends the process before call n (0:
// never); n one past the operation's last call ends it after that call, at
// end_after_last_call.
inline void die_at_call(int n) {
  crash_point::die_at = n;
  crash_point::calls = 0;
  crash_point::cut = asked_cut();
  if (crash_point::cut.pattern >= 0) platform::testing::start_power_log();
  platform::testing::set_call_hook([](platform::testing::Op) {
    if (++crash_point::calls != crash_point::die_at) return;
    cut_as_asked(crash_point::cut);
    ::_exit(kDiedAtCall);
  });
}

// Called when the operation is over: a process to end at the call after its
// last one ends here, so that a cut finds what the last call left unsynced.
inline void end_after_last_call() {
  if (crash_point::die_at <= 0 || crash_point::die_at != crash_point::calls + 1) return;
  platform::testing::set_call_hook(nullptr);
  cut_as_asked(crash_point::cut);
  ::_exit(kDiedAtCall);
}

// The drop patterns each cut point is tried with by default: 0 loses every
// change not yet synced, 1 only the bytes written, 2 only the names and
// modes; the others decide from a fixed seed each (platform.h).
inline constexpr unsigned kPowerCutPatterns = 8;

// How a matrix of power cuts runs: the patterns tried at each cut point,
// whether the point after the operation's last call is one, and the
// simulator's model.
struct CutMatrix {
  unsigned patterns = kPowerCutPatterns;
  bool after_last_call = true;
  platform::testing::PowerModel model = platform::testing::PowerModel::Strict;
};

// Every cut the simulator can make.
inline constexpr CutMatrix kStrictCuts{};
// The matrix before the strict model: five patterns, cuts only before a
// call, a lost append shortening its file, names lost at random.
inline constexpr CutMatrix kLenientCuts{5, false, platform::testing::PowerModel::Lenient};

// While it lives, helpers (and children forked meanwhile) end at their call
// with a power cut of this pattern under this model.
class PowerCutPattern {
 public:
  explicit PowerCutPattern(unsigned pattern,
                           platform::testing::PowerModel model = platform::testing::PowerModel::Strict) {
    ::setenv(kPowerCutVariable, std::to_string(pattern).c_str(), 1);
    ::setenv(kPowerModelVariable, model == platform::testing::PowerModel::Lenient ? "lenient" : "strict", 1);
  }
  ~PowerCutPattern() {
    ::unsetenv(kPowerCutVariable);
    ::unsetenv(kPowerModelVariable);
  }
  PowerCutPattern(const PowerCutPattern&) = delete;
  PowerCutPattern& operator=(const PowerCutPattern&) = delete;
};

// While it lives, this process's syncs are recorded by the power-cut
// simulator rather than waited for: the next opens after a cut need no
// disk, only the order of their steps.
class SimulatedDisk {
 public:
  SimulatedDisk() { platform::testing::start_power_log(); }
  ~SimulatedDisk() { platform::testing::stop_power_log(); }
  SimulatedDisk(const SimulatedDisk&) = delete;
  SimulatedDisk& operator=(const SimulatedDisk&) = delete;
};

// The calls counted since die_at_call.
inline int calls_counted() { return crash_point::calls; }

// Runs f () -> int dying at call n: the helper's exit status (see above).
template <typename F>
int run_dying_at(int n, F&& f) {
  die_at_call(n);
  const int rc = f();
  end_after_last_call();
  platform::testing::set_call_hook(nullptr);
  if (rc != 0) return 1;
  platform::stdout_write("calls " + std::to_string(calls_counted()) + "\n");
  return 0;
}

// SIGKILL in `us` microseconds, from a timer of the process's own: a test
// that kills an operation at a random moment picks the moment and then only
// waits for the exit (ends at once with 4 when no timer can be had).
inline void kill_self_after(long us) {
  timer_t timer;
  sigevent ev{};
  ev.sigev_notify = SIGEV_SIGNAL;
  ev.sigev_signo = SIGKILL;
  itimerspec at{};
  at.it_value.tv_sec = us / 1000000;
  at.it_value.tv_nsec = us % 1000000 * 1000 + 1;  // never 0, which disarms
  if (::timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0 || ::timer_settime(timer, 0, &at, nullptr) != 0) {
    ::_exit(4);
  }
}

// As run_dying_at, and for n below 0 SIGKILLed -n microseconds from now
// instead (a whole run then says its calls when it ends first).
template <typename F>
int run_dying_or_killed_at(int n, F&& f) {
  if (n < 0) kill_self_after(-static_cast<long>(n));
  return run_dying_at(n > 0 ? n : 0, std::forward<F>(f));
}

// How many rounds a test that kills an operation at random moments runs:
// `usual`, or TLV_KILL_ROUNDS when set, for a longer run by hand.
inline int kill_rounds(int usual) {
  const char* given = ::getenv("TLV_KILL_ROUNDS");
  const int n = given != nullptr ? std::atoi(given) : 0;
  return n > 0 ? n : usual;
}

}  // namespace tlv::store_test
