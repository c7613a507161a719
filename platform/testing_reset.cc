// Apart from platform.cc: a program that never resets the test hooks links
// no socket code, and with it no resolver (a static link warns of glibc's).
#include <optional>

#include "platform/platform.h"
#include "platform/socket.h"

namespace platform::testing {

void reset_all() {
  reset_faults();
  detail::reset_output();
  set_sleep_hook(nullptr);
  set_sleep_ms_hook(nullptr);
  set_open_hook(nullptr);
  set_lock_hook(nullptr);
  set_call_hook(nullptr);
  stop_power_log();
  set_clock(std::nullopt);
  set_monotonic_clock(std::nullopt);
  set_env(std::nullopt);
  set_stdin(std::nullopt);
  capture_stdout(nullptr);
  set_scripted_peer(std::nullopt);
  log_socket_waits(false);
}

}  // namespace platform::testing
