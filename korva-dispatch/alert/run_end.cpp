#include "korva-dispatch/alert/run_end.h"

namespace dispatch {
namespace {

std::optional<std::string> trouble_of(const AttemptEnd& end) {
  if (end.trouble) return end.trouble;
  if (end.marker == "$C$") return "no dial tone or the port cannot be opened ($C$)";
  if (end.marker == "$D$") return "the modem did not answer a command ($D$)";
  // What exec failing leaves: the program never ran.
  if (!end.marker && end.exit_code == 127) return "KORVA could not be started (exit 127)";
  return std::nullopt;
}

NotReached not_reached_kind(const AttemptEnd& end) {
  if (end.marker == "$C$") return NotReached::no_dial_tone;
  if (end.marker == "$D$") return NotReached::modem_silent;
  if (!end.marker && end.exit_code == 127) return NotReached::korva_not_started;
  return NotReached::not_prepared;
}

CallOutcome reached_outcome(const AttemptEnd& end) {
  if (end.acknowledged) return CallOutcome::acknowledged;
  if (end.marker == "$A$") return CallOutcome::no_answer;
  if (end.marker == "$B$") return CallOutcome::busy;
  // A blacklisted number, a crash, a killed run: no answer from the person
  // can be told.
  if (!end.marker || end.marker == "$E$") return CallOutcome::failed;
  // An entry without star, the far end hanging up ($b$), a wrong code ($G$).
  return CallOutcome::not_acknowledged;
}

}  // namespace

RunMeaning meaning_of(const AttemptEnd& end) {
  RunMeaning meaning;
  meaning.trouble = trouble_of(end);
  if (meaning.trouble) {
    meaning.outcome = CallOutcome::line_trouble;
    meaning.not_reached = not_reached_kind(end);
  } else {
    meaning.outcome = reached_outcome(end);
  }
  return meaning;
}

}  // namespace dispatch
