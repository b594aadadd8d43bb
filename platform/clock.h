#pragma once
#include <cstdint>

namespace platform {

// Time as the modem dialogue sees it: whole seconds of a monotonic clock and
// pauses in milliseconds. Injected so that flows can run on virtual time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t now_s() = 0;
  // Sleeps up to `ms`; returns false when the pause was cut short by a stop.
  virtual bool sleep_ms(int64_t ms) = 0;
};

class InterruptWatch;

// The real clock; pauses wake early when `watch` asks the main flow to stop.
class SystemClock final : public Clock {
 public:
  explicit SystemClock(InterruptWatch* watch) : watch_(watch) {}
  int64_t now_s() override;
  bool sleep_ms(int64_t ms) override;

 private:
  InterruptWatch* watch_;
};

// Milliseconds of the monotonic clock, for bounded waits inside the platform.
int64_t monotonic_ms();

}  // namespace platform
