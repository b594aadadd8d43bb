#pragma once
// The two times the worker reads, given to it rather than read by it, so
// that a test can move time instead of waiting for it.
#include <cstdint>

namespace dispatch {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the epoch: what the database stores and compares.
  [[nodiscard]] virtual int64_t wall_ms() const = 0;
  // Milliseconds on the monotonic clock: for time-outs and timers only.
  [[nodiscard]] virtual int64_t steady_ms() const = 0;
};

// The system's clocks (now_ms and steady_ms).
[[nodiscard]] const Clock& system_clock();

// Time that moves only when told: both clocks advance together.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t wall_ms, int64_t steady_ms = 1000000)
      : wall_ms_(wall_ms), steady_ms_(steady_ms) {}
  [[nodiscard]] int64_t wall_ms() const override { return wall_ms_; }
  [[nodiscard]] int64_t steady_ms() const override { return steady_ms_; }
  void advance(int64_t ms) {
    wall_ms_ += ms;
    steady_ms_ += ms;
  }

 private:
  int64_t wall_ms_, steady_ms_;
};

}  // namespace dispatch
