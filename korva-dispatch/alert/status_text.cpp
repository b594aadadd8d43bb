/*
 * Turns an alert view, its attempts and a modem's rest into JSON for programs or text lines for
 * people. alert_json and alert_lines carry the same facts, each timestamp formatted by iso_utc. An
 * absent optional appears as null in JSON and as "-" or "running" in text.
 */
#include "korva-dispatch/alert/status_text.h"

#include "korva-dispatch/base/iso_time.h"

namespace dispatch {

nlohmann::json alert_json(const AlertView& alert) {
  nlohmann::json attempts = nlohmann::json::array();
  for (const AttemptView& a : alert.attempts) {
    // An absent end, marker, exit code or reason becomes null rather than being left out, so every
    // attempt object has the same keys.
    attempts.push_back({
        {"number", a.number},
        {"device", a.device},
        {"start", iso_utc(a.start_ms)},
        {"end", a.end_ms ? nlohmann::json(iso_utc(*a.end_ms)) : nlohmann::json(nullptr)},
        {"marker", a.marker ? nlohmann::json(*a.marker) : nlohmann::json(nullptr)},
        {"exit_code", a.exit_code ? nlohmann::json(*a.exit_code) : nlohmann::json(nullptr)},
        {"interrupted", a.interrupted},
        {"reason", a.reason ? nlohmann::json(*a.reason) : nlohmann::json(nullptr)},
    });
  }
  nlohmann::json out = {{"id", alert.id},       {"state", std::string(state_text(alert.state))},
                        {"calls", alert.calls}, {"rounds", alert.rounds},
                        {"gap", alert.gap_s},   {"created", iso_utc(alert.created_ms)},
                        {"attempts", attempts}};
  // An Alertmanager group's alert: its group, and the call list it went to.
  if (alert.group_key) out["group_key"] = *alert.group_key;
  // Unlike attempt fields, an absent group key or list name leaves its key out of the object
  // entirely.
  if (alert.list_name) out["list"] = *alert.list_name;
  return out;
}

// The first line holds the alert itself, an optional second line its group, then one indented line
// per attempt, each ending in a line feed.
std::string alert_lines(const AlertView& alert) {
  std::string out =
      "alert " + std::to_string(alert.id) + "  " + std::string(state_text(alert.state)) + "  calls";
  for (const std::string& n : alert.calls) out += " " + n;
  out += "  rounds " + std::to_string(alert.rounds) + "  gap " + std::to_string(alert.gap_s) +
         " s  created " + iso_utc(alert.created_ms) + "\n";
  // The list name is printed only beside a group key; a list without a group key prints nothing.
  if (alert.group_key)
    out += "  group " + *alert.group_key + (alert.list_name ? "  list " + *alert.list_name : "") +
           "\n";
  for (const AttemptView& a : alert.attempts) {
    // An attempt without an end shows "running"; a missing marker or exit code shows "-";
    // interrupted and reason are added only when set.
    out +=
        "  " + a.number + "  " + a.device + "  " + iso_utc(a.start_ms) + "  " +
        (a.end_ms ? iso_utc(*a.end_ms) : std::string("running")) + "  " + a.marker.value_or("-") +
        "  exit " + (a.exit_code ? std::to_string(*a.exit_code) : std::string("-")) +
        (a.interrupted ? "  interrupted" : "") + (a.reason ? "  (" + *a.reason + ")" : "") + "\n";
  }
  return out;
}

// One line per rested modem, its end time in UTC and its reason in parentheses.
std::string rest_line(const ModemRest& rest) {
  return "modem " + rest.device + " of " + rest.worker + "  out of rotation until " +
         iso_utc(rest.until_ms) + "  (" + rest.reason + ")\n";
}

}  // namespace dispatch
