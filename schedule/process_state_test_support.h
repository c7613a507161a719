// The schedule layer's process-wide state for reset_process_state (platform/process_state.h);
// a test of this folder includes this header, which brings the layers below.
#pragma once

#include "platform/process_state.h"
#include "schedule/facility_schedule_entry.h"
#include "page/process_state_test_support.h"

namespace tlv::process_state_test {

inline const bool kScheduleStateResets = platform::testing::add_state_reset([] { facility_rules_reset(); });

}  // namespace tlv::process_state_test
