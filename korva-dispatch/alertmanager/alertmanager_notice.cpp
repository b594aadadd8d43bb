/*
 * Reads one Alertmanager webhook body into a GroupNotice. Faults of the whole body (no groupKey,
 * bad status, no alerts array, a common table that is not an object) fail it; a malformed alert is
 * only listed in skipped. Only readable firing alerts are counted.
 */
#include "korva-dispatch/alertmanager/alertmanager_notice.h"

namespace dispatch {
namespace {

using nlohmann::json;

// A table of strings; a value of another type is left out (a template that
// names it renders it empty), never a reason to refuse the page.
Outcome<std::map<std::string, std::string>> string_table(const json& body, const char* key) {
  std::map<std::string, std::string> table;
  // A missing or null table is an empty one, not a fault.
  if (!body.contains(key) || body[key].is_null()) return table;
  if (!body[key].is_object()) return Failure{std::string("'") + key + "' must be an object"};
  // Values that are not strings are dropped, so a template naming them renders them empty.
  for (const auto& [name, value] : body[key].items())
    if (value.is_string()) table[name] = value.get<std::string>();
  return table;
}

// Why one alert of the batch cannot be read, or "".
std::string alert_fault(const json& alert) {
  // Labels and annotations may be absent; only a present one of the wrong type is a fault.
  if (!alert.is_object()) return "an alert must be an object";
  if (!alert.contains("status") || !alert["status"].is_string()) return "no 'status'";
  const auto& status = alert["status"].get_ref<const std::string&>();
  if (status != "firing" && status != "resolved")
    return "'status' must be 'firing' or 'resolved', not '" + status + "'";
  for (const char* key : {"labels", "annotations"})
    if (alert.contains(key) && !alert[key].is_object())
      return std::string("'") + key + "' must be an object";
  return "";
}

}  // namespace

Outcome<GroupNotice> read_notice(const json& body) {
  if (!body.is_object()) return Failure{"the body must be a JSON object"};
  GroupNotice notice;
  // An empty groupKey counts as missing.
  if (!body.contains("groupKey") || !body["groupKey"].is_string() ||
      body["groupKey"].get_ref<const std::string&>().empty())
    return Failure{"missing field 'groupKey'"};
  notice.group_key = body["groupKey"].get<std::string>();
  if (!body.contains("status") || !body["status"].is_string())
    return Failure{"missing field 'status'"};
  const auto& status = body["status"].get_ref<const std::string&>();
  if (status != "firing" && status != "resolved")
    return Failure{"'status' must be 'firing' or 'resolved'"};
  notice.firing = status == "firing";
  // Receiver stays "" when absent or not a string, so a route that names a receiver will not match
  // it.
  if (body.contains("receiver") && body["receiver"].is_string())
    notice.receiver = body["receiver"].get<std::string>();
  if (!body.contains("alerts") || !body["alerts"].is_array())
    return Failure{"missing field 'alerts'"};
  // The alerts array is checked before the common tables, so a body lacking both reports the
  // missing alerts.
  auto labels = string_table(body, "commonLabels");
  if (!labels) return labels.failure();
  notice.common_labels = std::move(*labels);
  auto annotations = string_table(body, "commonAnnotations");
  if (!annotations) return annotations.failure();
  notice.common_annotations = std::move(*annotations);
  const json& alerts = body["alerts"];
  // Example: alerts [firing, resolved, 42] give firing_count 1 and skipped [{2, "an alert must be
  // an object"}]; index is the position in the original array.
  for (size_t i = 0; i < alerts.size(); ++i) {
    if (const std::string fault = alert_fault(alerts[i]); !fault.empty())
      notice.skipped.push_back({i, fault});
    else if (alerts[i]["status"] == "firing")
      ++notice.firing_count;
  }
  return notice;
}

}  // namespace dispatch
