/*
 * Runs the cancel command: it takes exactly one alert ID, opens the existing store and asks it to
 * cancel that alert, passing --hang-up through. Each cancel result becomes one message and one
 * exit code. A first or repeated cancel succeeds. An alert that has already ended fails and names
 * its state. An unknown ID fails with "no alert N".
 */
#include "korva-dispatch/commands/cancel.h"

#include <iostream>
#include <string>

#include "korva-dispatch/alert/alert_state.h"
#include "korva-dispatch/commands/command_exit.h"
#include "korva-dispatch/commands/open_store.h"
#include "korva-dispatch/store/alert_store.h"

namespace dispatch {

int cancel_command(const ParsedArgs& args) {
  if (args.positional.size() != 1) return usage_error("give one alert ID", "cancel");
  const auto id = alert_id(args.positional[0]);
  if (!id) return usage_error("not an alert ID: '" + args.positional[0] + "'", "cancel");
  const auto db = open_store(args);
  if (!db) return failure(db.error());
  const std::string name = "alert " + args.positional[0];
  const auto cancelled = AlertStore(**db).cancel(*id, args.has("hang-up"));
  if (!cancelled) return failure(cancelled.error());
  switch (*cancelled) {
    case CancelResult::cancelled:
      std::cout << name << " cancelled\n";
      return kOk;
    case CancelResult::already_cancelled:
      std::cout << name << " was already cancelled\n";
      return kOk;
    // The state is read in a second load, made after the cancel refused. If that load finds no
    // alert, "?" is printed in place of the state.
    case CancelResult::already_ended: {
      const auto view = AlertStore(**db).load(*id);
      if (!view) return failure(view.error());
      return failure(name + " has already ended (" +
                     std::string(*view ? state_text((*view)->state) : "?") + ")");
    }
    case CancelResult::not_found:
      // An unknown ID leaves the switch and reaches the "no alert" failure below it.
      break;
  }
  return failure("no " + name);
}

}  // namespace dispatch
