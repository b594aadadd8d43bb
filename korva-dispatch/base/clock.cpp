/*
 * SystemClock passes both readings through to the process-wide now_ms and steady_ms, and
 * system_clock hands out one shared instance, built on first use.
 */
#include "korva-dispatch/base/clock.h"

#include "korva-dispatch/base/iso_time.h"
#include "korva-dispatch/base/steady_time.h"

namespace dispatch {
namespace {

class SystemClock final : public Clock {
 public:
  [[nodiscard]] int64_t wall_ms() const override { return now_ms(); }
  [[nodiscard]] int64_t steady_ms() const override { return dispatch::steady_ms(); }
};

}  // namespace

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace dispatch
