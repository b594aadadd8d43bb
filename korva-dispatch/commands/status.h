#pragma once
// status: one alert, or all, with every call attempt (and the resting modems).
#include "korva-dispatch/commands/options.h"

namespace dispatch {

// The command's exit code; what it prints goes to standard output and error.
[[nodiscard]] int status_command(const ParsedArgs& args);

}  // namespace dispatch
