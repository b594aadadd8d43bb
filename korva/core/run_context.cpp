/*
 * Turns a pending stop request into the RunInterrupted exception.
 */
#include "korva/core/run_context.h"

namespace korva {

void check_stop(RunContext& ctx) {
  if (ctx.watch.wakes_waits()) throw RunInterrupted{};
}

}  // namespace korva
