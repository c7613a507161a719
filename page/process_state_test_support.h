// The page layer's process-wide state for reset_process_state (platform/process_state.h);
// a test of this folder includes this header, which brings the layers below.
#pragma once

#include "platform/process_state.h"
#include "page/help_filter.h"
#include "page/line_filter.h"
#include "page/startup.h"
#include "cgi/process_state_test_support.h"

namespace tlv::process_state_test {

inline const bool kPageStateResets = platform::testing::add_state_reset([] {
  app_reset_startup_state();
  chrome_filter_reset();
  chrome_reset_sub_window_filters();
});

}  // namespace tlv::process_state_test
