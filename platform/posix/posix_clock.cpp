#include <poll.h>
#include <time.h>

#include <cerrno>

#include "platform/clock.h"
#include "platform/interrupt.h"

namespace platform {

int64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t SystemClock::now_s() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

bool SystemClock::sleep_ms(int64_t ms) {
  const int64_t end = monotonic_ms() + ms;
  for (;;) {
    if (watch_ && watch_->wakes_waits()) return false;
    const int64_t left = end - monotonic_ms();
    if (left <= 0) return true;
    pollfd p{};
    int n = 0;
    // Once the interrupt path shields its waits, the wake-up stays readable and
    // must no longer cut pauses short.
    if (watch_ && watch_->wake_handle() >= 0 && !watch_->shielded()) {
      p.fd = watch_->wake_handle();
      p.events = POLLIN;
      n = 1;
    }
    const int r = poll(n ? &p : nullptr, n, static_cast<int>(left));
    if (r < 0 && errno != EINTR) return true;
  }
}

}  // namespace platform
