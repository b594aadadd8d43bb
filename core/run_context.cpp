/*
 * Throws RunInterrupted when the watch reports a stop that wakes waits.
 */
#include "core/run_context.h"

void check_stop(RunContext& ctx) {
  if (ctx.watch.wakes_waits()) throw RunInterrupted{};
}
