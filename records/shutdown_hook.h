// The request's shut-down as the record classes reach it: by a hook that
// the request layer (page/) fills, so that a record class includes no page
// header, as the page chrome reaches the header band only by its hooks.
#pragma once

namespace tlv {

using ShutdownStep = void (*)();

// The request layer's registration of shut-down steps (none: the hook is
// empty). The request layer fills it as the program loads, before any
// record class can hand it a step.
void shutdown_hook_set(void (*add_step)(ShutdownStep step));

// Hands `step` to every later request's shut-down, which runs it before the
// catalog and AppConfig go. True once handed; false while the hook is empty
// (a program without the request layer), so that the caller asks again at
// its next use.
bool shutdown_hook_add_step(ShutdownStep step);

}  // namespace tlv
