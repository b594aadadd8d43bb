/*
 * Writes why a command did not succeed to standard error and returns the exit code for that kind
 * of ending: 2 for usage errors and bad configurations, 1 for failures.
 */
#include "korva-dispatch/commands/command_exit.h"

#include <iostream>

#include "cli/grammar.h"

namespace dispatch {

int usage_error(const std::string& why, const std::string& command) {
  // An empty command points the usage text at the program itself, "korva-dispatch", rather than at
  // a subcommand's help.
  std::cerr << cli::usage_error_text(
      command.empty() ? "korva-dispatch" : "korva-dispatch " + command, why);
  return kUsage;
}

int failure(const std::string& why) {
  std::cerr << "korva-dispatch: " << why << "\n";
  return kFailed;
}

int bad_configuration(const std::string& why) {
  std::cerr << "korva-dispatch: " << why << "\n";
  return kUsage;
}

}  // namespace dispatch
