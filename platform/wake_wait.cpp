/*
 * Blocks in turns until end_ms, checking the stop and the time again after each block_for_wake,
 * since a block can end before its time.
 */
#include "platform/wake_wait.h"

#include "platform/clock.h"
#include "platform/interrupt.h"

namespace platform {

WaitEnd wait_until(const InterruptWatch* watch, int64_t end_ms) {
  for (;;) {
    if (watch && watch->wakes_waits()) return WaitEnd::woken;
    const int64_t left = end_ms - monotonic_ms();
    if (left <= 0) return WaitEnd::reached;
    if (!block_for_wake(watch, left)) return WaitEnd::failed;
  }
}

}  // namespace platform
