/*
 * Time moves only through advance_to, which stops at each pending stop moment, tick and the
 * own-time bound, so that due_events fires each one at its moment.
 */
#include "fuzz/whole_run/run_clock.h"

#include <algorithm>

namespace wholerun {

void RunClock::start_run(platform::InterruptWatch& watch, int64_t stop_after_ms, int64_t bound_ms,
                         std::function<void()> on_bound) {
  // Each run starts on a fresh second, as a process would.
  now_ms_ = (now_ms_ / 1000 + 1000) * 1000 + 123;
  // own_ms counts from here; for example, a clock at 1'000'000 moves to 2'000'123.
  start_ms_ = now_ms_;
  far_end_ms_ = 0;
  watch_ = &watch;
  stop_at_ = stop_after_ms < 0 ? -1 : now_ms_ + stop_after_ms;
  bound_at_ = bound_ms;
  stop_came_ = false;
  bound_passed_ = false;
  on_bound_ = std::move(on_bound);
  next_tick_ = INT64_MAX;
  on_tick_ = nullptr;
}

void RunClock::stop_now() {
  stop_came_ = true;
  stop_at_ = -1;
  watch_->request_stop();
}

bool RunClock::due_events() {
  if (stop_at_ >= 0 && now_ms_ >= stop_at_) stop_now();
  if (!bound_passed_ && own_ms() > bound_at_) {
    bound_passed_ = true;
    if (on_bound_) on_bound_();
  }
  if (now_ms_ >= next_tick_) {
    next_tick_ = now_ms_ + tick_every_;
    if (on_tick_) on_tick_();
  }
  return !watch_->wakes_waits();
}

bool RunClock::advance_to(int64_t t_ms, bool far_end) {
  if (!due_events()) return false;
  while (now_ms_ < t_ms) {
    int64_t next = t_ms;
    if (stop_at_ >= 0) next = std::min(next, stop_at_);
    next = std::min(next, next_tick_);
    // Far-end waits do not count towards own_ms, so only the run's own waits stop at the first
    // millisecond past the bound.
    if (!bound_passed_ && !far_end) next = std::min(next, now_ms_ + (bound_at_ + 1 - own_ms()));
    // Each step is at least 1 ms, so the loop reaches t_ms.
    next = std::max(next, now_ms_ + 1);
    if (far_end) far_end_ms_ += next - now_ms_;
    now_ms_ = next;
    if (!due_events()) return false;
  }
  return true;
}

}  // namespace wholerun
