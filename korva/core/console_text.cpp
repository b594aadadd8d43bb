/*
 * Formats console status text: framed lines and command acknowledgements.
 */
#include "korva/core/console_text.h"

#include "korva/core/run_context.h"

namespace korva {

const char* const kInterruptLine = "\n\r*** KORVA ---> End of KORVA requested from Keyboard\n\r";

std::string framed(const std::string& text) { return "****  " + text + "  ****\n\r"; }

void report_ok(RunContext& ctx) {
  std::string command = ctx.link.last_command;
  // Drops the closing CR, so "ATZ\r" reports as "ATZ is OK".
  if (!command.empty()) command.pop_back();
  ctx.console.out(command + " is OK\n\r");
}

}  // namespace korva
