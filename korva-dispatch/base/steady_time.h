#pragma once
#include <chrono>
#include <cstdint>

namespace dispatch {

// Milliseconds on the monotonic clock: for time-outs and timers only.
inline int64_t steady_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace dispatch
