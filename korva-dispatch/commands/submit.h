#pragma once
// submit: stores an alert and prints its id.
#include "korva-dispatch/commands/options.h"

namespace dispatch {

// The command's exit code; what it prints goes to standard output and error.
[[nodiscard]] int submit_command(const ParsedArgs& args);

}  // namespace dispatch
