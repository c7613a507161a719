// The forms layer's process-wide state for reset_process_state (platform/process_state.h);
// a test of this folder includes this header, which brings the layers below.
#pragma once

#include "platform/process_state.h"
#include "forms/html_edit_document.h"
#include "forms/html_edit_line.h"
#include "page/process_state_test_support.h"

namespace tlv::process_state_test {

inline const bool kFormsStateResets = platform::testing::add_state_reset([] {
  htmledit_reset_bytes_scanned();
  htmledit_set_max_lines(0);
});

}  // namespace tlv::process_state_test
