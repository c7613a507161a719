// The records layer's process-wide state for reset_process_state (platform/process_state.h);
// a test of this folder includes this header, which brings the layers below.
#pragma once

#include "platform/process_state.h"
#include "records/app_config.h"
#include "records/catalog.h"
#include "records/group_cache.h"
#include "records/work_system.h"
#include "store/process_state_test_support.h"

namespace tlv::process_state_test {

// The configuration first: unloading it sets the catalog's language.
inline const bool kRecordsStateResets = platform::testing::add_state_reset([] {
  app_unload_config();
  message_catalog_reset();
  group_cache_clear();
  timecard_reset_day_change_cache();
});

}  // namespace tlv::process_state_test
