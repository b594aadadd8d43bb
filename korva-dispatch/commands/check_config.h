#pragma once
// check-config: whether a configuration file would do for serve --config.
#include "korva-dispatch/commands/options.h"

namespace dispatch {

// The command's exit code; what it prints goes to standard output and error.
[[nodiscard]] int check_config_command(const ParsedArgs& args);

}  // namespace dispatch
