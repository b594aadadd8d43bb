#pragma once
#include <string>

namespace korva {

// How a run ends, as the controlling application reads it from the marker
// that is the last thing written to the exchange file.
enum class Outcome {
  no_answer,      // $A$
  busy,           // $B$
  no_line,        // $C$: no dial tone, or the port does not open
  modem_timeout,  // $D$: the modem did not answer in time
  blacklisted,    // $E$
  code_refused,   // $G$: a wrong security code
};

// The marker text of an outcome, with its LF.
std::string marker(Outcome outcome);
// The marker of a key entry: the keys between two '$'.
std::string entry_marker(const std::string& entry);

}  // namespace korva
