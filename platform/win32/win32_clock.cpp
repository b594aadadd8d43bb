/*
 * Monotonic time from the performance counter, and the Win32 half of the wake wait, which listens
 * to the watch's wake event.
 */
#include <windows.h>

#include "platform/clock.h"
#include "platform/interrupt.h"
#include "platform/wake_wait.h"

namespace platform {

int64_t monotonic_ms() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<int64_t>(f.QuadPart);
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  const int64_t ticks = c.QuadPart;
  // Whole seconds and the remainder are converted apart so that ticks * 1000 cannot overflow:
  // 25,000,000 ticks at 10 MHz give 2000 + 500 = 2500 ms.
  return ticks / frequency * 1000 + ticks % frequency * 1000 / frequency;
}

int64_t SystemClock::now_s() { return monotonic_ms() / 1000; }

bool SystemClock::sleep_ms(int64_t ms) {
  // False only on a stop; a failed wait still counts as slept.
  return wait_until(watch_, monotonic_ms() + ms) != WaitEnd::woken;
}

bool block_for_wake(const InterruptWatch* watch, int64_t ms) {
  HANDLE wake = watch && !watch->shielded() ? watch->wake_handle() : nullptr;
  if (wake == nullptr) {
    Sleep(static_cast<DWORD>(ms));
    return true;
  }
  return WaitForSingleObject(wake, static_cast<DWORD>(ms)) != WAIT_FAILED;
}

}  // namespace platform
