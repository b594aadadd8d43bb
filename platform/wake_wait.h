#pragma once
#include <cstdint>

namespace platform {

class InterruptWatch;

enum class WaitEnd { reached, woken, failed };

// Waits until `end_ms` of the monotonic clock, ending early (`woken`) once a
// stop wakes waits; `failed` when the system's wait itself fails. The loop is
// shared by both backends; only `block_for_wake` is theirs.
WaitEnd wait_until(const InterruptWatch* watch, int64_t end_ms);

// Blocks for at most `ms`, returning early when the watch's wake handle is
// set. Once the interrupt path shields its waits the handle stays set, so a
// shielded (or missing) watch is not listened to. False when the wait failed.
bool block_for_wake(const InterruptWatch* watch, int64_t ms);

}  // namespace platform
