#include <windows.h>

#include "platform/clock.h"
#include "platform/interrupt.h"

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
  return ticks / frequency * 1000 + ticks % frequency * 1000 / frequency;
}

int64_t SystemClock::now_s() { return monotonic_ms() / 1000; }

bool SystemClock::sleep_ms(int64_t ms) {
  const int64_t end = monotonic_ms() + ms;
  for (;;) {
    if (watch_ && watch_->wakes_waits()) return false;
    const int64_t left = end - monotonic_ms();
    if (left <= 0) return true;
    // Once the interrupt path shields its waits, the event stays set and must
    // no longer cut pauses short.
    HANDLE wake = watch_ && !watch_->shielded() ? watch_->wake_handle() : nullptr;
    const DWORD wait = static_cast<DWORD>(left);
    if (wake != nullptr) {
      WaitForSingleObject(wake, wait);
    } else {
      Sleep(wait);
    }
  }
}

}  // namespace platform
