#pragma once
// The signals that stop the worker and the wakes that cut its wait short,
// both through one pipe its loop waits on.
#include <cstdint>

#include "korva-dispatch/base/outcome.h"

namespace dispatch {

// Catches SIGINT, SIGTERM and SIGCHLD (each wakes the loop); ignores
// SIGPIPE and SIGHUP.
[[nodiscard]] Outcome<void> install_stop_signals();
// SIGINT or SIGTERM, the first that came; 0 while none did.
[[nodiscard]] int stop_signal();
// Ends the loop's wait now; safe from any thread.
void wake_loop();
// Forgets the wakes so far: the loop is about to look at everything.
void drain_wakes();
// Returns after `wait_ms` or at the first wake, whichever comes first.
void wait_for_wake(int64_t wait_ms);

}  // namespace dispatch
