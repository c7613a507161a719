#include "records/shutdown_hook.h"

namespace tlv {

namespace {

// Constant-initialised: filled before main, read at run time only.
void (*g_add_step)(ShutdownStep) = nullptr;

}  // namespace

void shutdown_hook_set(void (*add_step)(ShutdownStep step)) { g_add_step = add_step; }

bool shutdown_hook_add_step(ShutdownStep step) {
  if (g_add_step == nullptr || step == nullptr) return false;
  g_add_step(step);
  return true;
}

}  // namespace tlv
