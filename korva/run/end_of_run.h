#pragma once
#include <string>

namespace korva {

struct RunContext;

// Writes the marker, closes the exchange file, releases the line and creates
// the completion file. The caller ends the process with exit code 0.
void end_of_run(RunContext& ctx, const std::string& marker);
// `open_exchange_for_output`, then `end_of_run`.
int finish_with_marker(RunContext& ctx, const std::string& marker);
// The interrupt path, on the main flow: exchange file deleted, line released,
// completion file created. Returns the exit code 98.
int on_console_interrupt(RunContext& ctx);

}  // namespace korva
