// One reset of every process-wide state, for tests: the configuration, the
// catalog, the caches, the output and filter state of every layer, and the
// platform's hooks and clock. A fixture calls reset_process_state() in
// SetUp and TearDown and lists nothing itself.
//
// Why a registry here: the states live in every layer, and this layer may
// name none of them. Each layer's test support header registers its own
// resets (an inline variable, so once per program) and includes the header
// of the layers below, so a test that includes its own folder's header has
// every state it can reach reset, and no layer names one above it.
#pragma once

namespace platform::testing {

using StateReset = void (*)();

// Adds a reset that reset_process_state runs; answers true, so that it can
// initialise a variable. The same reset added twice runs once.
bool add_state_reset(StateReset reset);

// Every added reset in the order added, then every platform hook (reset_all)
// last: a reset may still write or close through the platform.
void reset_process_state();

}  // namespace platform::testing
