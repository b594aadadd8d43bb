#pragma once
// The daemon's log: its standard output for what happened, its standard
// error for what went wrong (a service manager keeps both). Each line is
// written whole, so that the loop and the HTTP threads never interleave.
#include <string>

#include "korva-dispatch/base/outcome.h"

namespace dispatch {

void log_line(const std::string& text);
void log_problem(const std::string& text);

// A failed step is logged and the caller goes on: the database may be back
// at the next try.
template <typename T>
Outcome<T> logged(Outcome<T> outcome) {
  if (!outcome) log_problem("korva-dispatch: " + outcome.error());
  return outcome;
}

}  // namespace dispatch
