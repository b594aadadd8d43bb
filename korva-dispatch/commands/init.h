#pragma once
// init: creates the database or brings its tables up to date.
#include "korva-dispatch/commands/options.h"

namespace dispatch {

// The command's exit code; what it prints goes to standard output and error.
[[nodiscard]] int init_command(const ParsedArgs& args);

}  // namespace dispatch
