#include "platform/process_state.h"

#include <algorithm>
#include <vector>

#include "platform/platform.h"
#include "platform/socket.h"

namespace platform::testing {

namespace {

// A function-local static: the resets are added by other files' static
// initialisers, whose order against this file's is not fixed.
std::vector<StateReset>& state_resets() {
  static std::vector<StateReset> resets;
  return resets;
}

}  // namespace

bool add_state_reset(StateReset reset) {
  std::vector<StateReset>& resets = state_resets();
  if (reset != nullptr && std::find(resets.begin(), resets.end(), reset) == resets.end()) resets.push_back(reset);
  return true;
}

void reset_process_state() {
  for (StateReset reset : state_resets()) reset();
  set_resolve_hook(nullptr);
  reset_all();
}

}  // namespace platform::testing
