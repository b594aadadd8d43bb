/*
 * Supplies POSIX monotonic time and the pauses behind SystemClock, which also wait on the
 * interrupt watch's wake pipe so a stop request cuts them short.
 */
#include <poll.h>
#include <time.h>

#include <cerrno>

#include "platform/clock.h"
#include "platform/interrupt.h"
#include "platform/wake_wait.h"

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
  return wait_until(watch_, monotonic_ms() + ms) != WaitEnd::woken;
}

bool block_for_wake(const InterruptWatch* watch, int64_t ms) {
  pollfd p{};
  int n = 0;
  if (watch && watch->wake_handle() >= 0 && !watch->shielded()) {
    p.fd = watch->wake_handle();
    p.events = POLLIN;
    n = 1;
  }
  // Without a usable watch, or while waits are shielded, poll watches no descriptor and is a plain
  // sleep; EINTR still counts as a normal end.
  return poll(n ? &p : nullptr, n, static_cast<int>(ms)) >= 0 || errno == EINTR;
}

}  // namespace platform
