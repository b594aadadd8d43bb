/*
 * Loads the one named configuration file with load_config. On success it prints "FILE: ok" and
 * exits 0; otherwise it reports the first problem and exits 2.
 */
#include "korva-dispatch/commands/check_config.h"

#include <iostream>

#include "korva-dispatch/commands/command_exit.h"
#include "korva-dispatch/config/dispatch_config.h"

namespace dispatch {

int check_config_command(const ParsedArgs& args) {
  if (args.positional.size() != 1)
    return usage_error("give one configuration FILE", "check-config");
  const auto config = load_config(args.positional[0]);
  if (!config) return bad_configuration(config.error());
  std::cout << args.positional[0] << ": ok\n";
  return kOk;
}

}  // namespace dispatch
