/*
 * Maps each run outcome to its exchange-file end marker: a letter between '$' signs, then an LF.
 */
#include "korva/core/outcome.h"

namespace korva {

std::string marker(Outcome outcome) {
  switch (outcome) {
    case Outcome::no_answer:
      return "$A$\n";
    case Outcome::busy:
      return "$B$\n";
    case Outcome::no_line:
      return "$C$\n";
    case Outcome::modem_timeout:
      return "$D$\n";
    case Outcome::blacklisted:
      return "$E$\n";
    case Outcome::code_refused:
      return "$G$\n";
  }
  // A value outside the enum reports as a modem time-out.
  return "$D$\n";
}

std::string entry_marker(const std::string& entry) { return "$" + entry + "$\n"; }

}  // namespace korva
