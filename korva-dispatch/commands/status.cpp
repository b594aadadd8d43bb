/*
 * Prints one alert by ID, or every alert, as text or with --json as JSON indented by 2. Only the
 * text form of the full listing also appends a line for each resting modem.
 */
#include "korva-dispatch/commands/status.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "korva-dispatch/alert/status_text.h"
#include "korva-dispatch/commands/command_exit.h"
#include "korva-dispatch/commands/open_store.h"
#include "korva-dispatch/store/alert_store.h"

namespace dispatch {

int status_command(const ParsedArgs& args) {
  if (args.positional.size() > 1) return usage_error("give at most one alert ID", "status");
  const auto db = open_store(args);
  if (!db) return failure(db.error());
  AlertStore store(**db);
  const bool json = args.has("json");
  // With an ID, it checks the ID only after opening the store, then loads that one alert and
  // prints it.
  if (args.positional.size() == 1) {
    const auto id = alert_id(args.positional[0]);
    if (!id) return usage_error("not an alert ID: '" + args.positional[0] + "'", "status");
    const auto alert = store.load(*id);
    if (!alert) return failure(alert.error());
    // A load that succeeds but finds nothing means the ID is unknown; this is told apart from a
    // database error.
    if (!*alert) return failure("no alert " + args.positional[0]);
    std::cout << (json ? alert_json(**alert).dump(2) + "\n" : alert_lines(**alert));
    return kOk;
  }
  const auto all = store.load_all();
  if (!all) return failure(all.error());
  if (json) {
    nlohmann::json list = nlohmann::json::array();
    for (const AlertView& a : *all) list.push_back(alert_json(a));
    std::cout << list.dump(2) << "\n";
  } else {
    for (const AlertView& a : *all) std::cout << alert_lines(a);
    // Resting modems are read only for text output, so the JSON listing holds alerts alone.
    const auto rests = store.resting_modems();
    if (!rests) return failure(rests.error());
    for (const ModemRest& r : *rests) std::cout << rest_line(r);
  }
  return kOk;
}

}  // namespace dispatch
