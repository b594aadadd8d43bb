#pragma once
// cancel: no further call for an alert, and with --hang-up none on the line.
#include "korva-dispatch/commands/options.h"

namespace dispatch {

// The command's exit code; what it prints goes to standard output and error.
[[nodiscard]] int cancel_command(const ParsedArgs& args);

}  // namespace dispatch
