#pragma once
// Virtual time for a whole run: pauses and port waits move it forward at once.
// It also delivers the run's stop request at its moment, and calls a handler
// once time passes the run's bound.
#include <cstdint>
#include <functional>

#include "platform/clock.h"
#include "platform/interrupt.h"

namespace wholerun {

class RunClock final : public platform::Clock {
 public:
  int64_t now_s() override { return now_ms_ / 1000; }
  bool sleep_ms(int64_t ms) override { return advance_to(now_ms_ + ms); }

  int64_t now_ms() const { return now_ms_; }
  int64_t elapsed_ms() const { return now_ms_ - start_ms_; }

  // A new run on `watch`: the stop request at `stop_after_ms` from now (-1:
  // none) and the bound on the run's own time, past which `on_bound` is called once.
  void start_run(platform::InterruptWatch& watch, int64_t stop_after_ms, int64_t bound_ms,
                 std::function<void()> on_bound);
  // Calls `on_tick` every `every_ms` of time, far end's included.
  void tick(int64_t every_ms, std::function<void()> on_tick) {
    tick_every_ = every_ms;
    next_tick_ = now_ms_ + every_ms;
    on_tick_ = std::move(on_tick);
  }
  // Moves time forward to `t_ms`. Returns false when a stop request came
  // before (time then stands at the request) and waits are to wake.
  // `far_end`: the time is spent waiting for the modem, which said it would
  // send something then; it does not count towards the run's own time.
  bool advance_to(int64_t t_ms, bool far_end = false);
  // Time the run spent by its own waits and pauses.
  int64_t own_ms() const { return now_ms_ - start_ms_ - far_end_ms_; }
  // Requests the stop now, as the operator would.
  void stop_now();
  bool stop_came() const { return stop_came_; }
  bool bound_passed() const { return bound_passed_; }
  // Gives the run more time, and calls `on_bound` again past it.
  void extend_bound(int64_t ms) {
    bound_at_ += ms;
    bound_passed_ = false;
  }

 private:
  bool due_events();  // false when a stop wakes waits

  int64_t now_ms_ = 1'000'000;  // an arbitrary start, inside a second
  int64_t start_ms_ = 1'000'000;
  int64_t far_end_ms_ = 0;
  int64_t stop_at_ = -1;
  int64_t bound_at_ = 0;
  bool stop_came_ = false;
  bool bound_passed_ = false;
  platform::InterruptWatch* watch_ = nullptr;
  std::function<void()> on_bound_;
  int64_t tick_every_ = 0, next_tick_ = INT64_MAX;
  std::function<void()> on_tick_;
};

}  // namespace wholerun
