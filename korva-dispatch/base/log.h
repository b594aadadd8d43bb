#pragma once
// The daemon's log: its standard output for what happened, its standard
// error for what went wrong (a service manager keeps both). Each line is
// written whole, so that the loop and the HTTP threads never interleave.
#include <string>

namespace dispatch {

void log_line(const std::string& text);
void log_problem(const std::string& text);

}  // namespace dispatch
