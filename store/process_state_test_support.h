// The store layer's process-wide state for reset_process_state (platform/process_state.h);
// a test of this folder includes this header, which brings the layers below.
#pragma once

#include "platform/process_state.h"
#include "store/backup_file.h"
#include "store/install_paths.h"
#include "store/trace_log.h"

namespace tlv::process_state_test {

inline const bool kStoreStateResets = platform::testing::add_state_reset([] {
  trace_log_reset();
  reset_backup_watch();
  app_set_current_user_provider(nullptr);
  app_reset_directories();
});

}  // namespace tlv::process_state_test
