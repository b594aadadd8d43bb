/*
 * Checks the shape any new alert must have: at least one number made only of dial characters,
 * exactly one of a non-empty message file or text to say, and rounds and gap within range. Checks
 * run in order and the first failure is returned.
 */
#include "korva-dispatch/alert/alert_request.h"

namespace dispatch {
namespace {
// Beyond any dial string a modem takes; KORVA copies it into its command.
constexpr size_t kMaxNumber = 40;
constexpr int64_t kMaxRounds = 1000;
constexpr int64_t kMaxGap = 7 * 24 * 3600;
}  // namespace

bool valid_number(const std::string& number) {
  // Only digits, * # + , and the letters W, P, T in either case pass; spaces, dashes and brackets
  // do not.
  if (number.empty() || number.size() > kMaxNumber) return false;
  for (char c : number) {
    const bool ok = (c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+' || c == ',' ||
                    c == 'W' || c == 'w' || c == 'P' || c == 'p' || c == 'T' || c == 't';
    if (!ok) return false;
  }
  return true;
}

Outcome<void> check_alert(const NewAlert& alert) {
  if (alert.calls.empty()) return Failure{"no number to call"};
  for (const std::string& n : alert.calls)
    if (!valid_number(n))
      return Failure{"not a telephone number: '" + n +
                     "' (digits, * # + , and the dial modifiers W P T; at most 40)"};
  // Giving both or neither is refused.
  if (alert.message.has_value() == alert.say.has_value())
    return Failure{"give either a message file or a text to say"};
  if (alert.message && alert.message->empty()) return Failure{"the message is empty"};
  if (alert.say && alert.say->empty()) return Failure{"the text to say is empty"};
  if (alert.rounds < 1 || alert.rounds > kMaxRounds) return Failure{"rounds must be 1 to 1000"};
  // 604800 seconds is seven days.
  if (alert.gap_s < 0 || alert.gap_s > kMaxGap) return Failure{"gap must be 0 to 604800 seconds"};
  return {};
}

}  // namespace dispatch
