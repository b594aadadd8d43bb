/*
 * Runs the submit command. It builds a NewAlert from --call, --message or --say, --rounds and
 * --gap, then validates the alert and the limit options. It stores the alert only when the
 * live-alert limit allows it and prints the new ID, as plain text or as JSON. Each check comes
 * before the database is opened, so a bad command line never touches the store.
 */
#include "korva-dispatch/commands/submit.h"

#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "korva-dispatch/alert/alert_limits.h"
#include "korva-dispatch/alert/alert_request.h"
#include "korva-dispatch/base/iso_time.h"
#include "korva-dispatch/base/read_file.h"
#include "korva-dispatch/commands/command_exit.h"
#include "korva-dispatch/commands/limit_options.h"
#include "korva-dispatch/commands/open_store.h"
#include "korva-dispatch/config/find_program.h"
#include "korva-dispatch/http/http_limit_fields.h"
#include "korva-dispatch/store/alert_store.h"
#include "korva-dispatch/store/live_alerts.h"

namespace dispatch {

int submit_command(const ParsedArgs& args) {
  if (!args.positional.empty())
    return usage_error("unexpected argument '" + args.positional[0] + "'", "submit");
  NewAlert alert;
  // Every --call is kept, in the order given; these are the numbers the alert calls.
  if (const auto it = args.values.find("call"); it != args.values.end()) alert.calls = it->second;
  if (alert.calls.empty()) return usage_error("give at least one --call NUMBER", "submit");
  const auto message = args.last("message");
  alert.say = args.last("say");
  // Exactly one of the two must be given: both together and neither are refused alike.
  if (message.has_value() == alert.say.has_value())
    return usage_error("give either --message FILE or --say TEXT", "submit");
  // --rounds must be at least 1 and --gap at least 0, both up to 1000000000; check_limits narrows
  // these further below.
  for (const auto& [name, field] : {std::pair{"rounds", &alert.rounds}, {"gap", &alert.gap_s}}) {
    if (const auto text = args.last(name)) {
      const auto n = parse_count(*text, name == std::string("rounds") ? 1 : 0, 1000000000);
      if (!n) return usage_error(std::string("--") + name + " needs a whole number", "submit");
      *field = *n;
    }
  }
  // The message file is read only once the options are known to be well formed, and a file that
  // cannot be opened fails with exit 1.
  if (message) {
    alert.message = read_file(*message);
    if (!alert.message) return failure("cannot read " + *message);
  }
  if (const auto checked = check_alert(alert); !checked) return failure(checked.error());
  AlertLimits limits;
  // The live-alert cap starts at the default and is replaced only when --max-live-alerts is given.
  int64_t max_live = kDefaultMaxLiveAlerts;
  auto limit_options = alert_limit_fields(limits);
  // Appending max-live-alerts to the alert limit fields lets read_limits parse it with the same
  // range checks and messages as the other limits.
  limit_options.push_back(
      {"max-live-alerts", "max_live_alerts", 1, 1000000000, [&](long long n) { max_live = n; }});
  if (const auto why = read_limits(args, limit_options)) return usage_error(*why, "submit");
  // The limits are checked only after all of them are read, so an alert is measured against the
  // limits as given on this command line.
  if (const auto within = check_limits(alert, limits); !within)
    return usage_error(within.error(), "submit");
  // A spoken alert needs the korva-voice program to be present; a file message does not.
  if (alert.say && !find_program("korva-voice"))
    return failure("--say needs korva-voice, found neither beside korva-dispatch nor on the PATH");
  const auto db = open_store(args);
  if (!db) return failure(db.error());
  // Counted and stored in one step, as over HTTP: two submissions at once
  // cannot both pass the limit.
  const auto ids = AlertStore(**db).submit_within({alert}, now_ms(), max_live);
  if (!ids) return failure(ids.error());
  // A successful call that returns no IDs means the live-alert cap was already reached.
  if (!*ids) return failure(too_many_live_alerts(max_live));
  // Exactly one alert was submitted, so its ID is the first and only one returned.
  const int64_t id = (*ids)->at(0);
  if (args.has("json"))
    std::cout << nlohmann::json{{"id", id}}.dump() << "\n";
  else
    std::cout << id << "\n";
  return kOk;
}

}  // namespace dispatch
