#pragma once
#include <cstdint>

#include "platform/clock.h"

namespace korva {

// A time limit of whole seconds on the run's clock. It has passed once the
// clock is beyond it, so a limit of N seconds lasts N to N+1 seconds.
class Deadline {
 public:
  Deadline(platform::Clock& clock, int64_t seconds) : clock_(clock), seconds_(seconds) {
    restart();
  }
  // A fresh limit from now, as after every byte of a reply.
  void restart() { end_s_ = clock_.now_s() + seconds_; }
  [[nodiscard]] bool passed() const { return clock_.now_s() > end_s_; }

 private:
  platform::Clock& clock_;
  int64_t seconds_;
  int64_t end_s_ = 0;
};

}  // namespace korva
