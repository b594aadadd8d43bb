/*
 * Answers one Alertmanager notification: read_notice parses it, pick_route chooses a call list or
 * a heartbeat, and group_alert builds the alert whose texts are rendered now. A heartbeat is
 * recorded through context.record_beat; a list's alert is checked, then handed to
 * context.take_group. Faults of the request get a 4xx, while database, capacity and korva-voice
 * faults get a 503 with retry_later set, so the same notification can be sent again.
 */
#include "korva-dispatch/alertmanager/alertmanager_intake.h"

#include "korva-dispatch/alert/alert_request.h"
#include "korva-dispatch/alert/say_template.h"
#include "korva-dispatch/alertmanager/alertmanager_notice.h"
#include "korva-dispatch/alertmanager/call_route.h"
#include "korva-dispatch/config/list_alert.h"

namespace dispatch {
namespace {

using nlohmann::json;

// Paired with retry_later so the caller adds Retry-After and Alertmanager resends.
constexpr int kUnavailable = 503;

json skipped_json(const std::vector<SkippedAlert>& skipped) {
  json list = json::array();
  for (const SkippedAlert& s : skipped) list.push_back({{"index", s.index}, {"error", s.error}});
  return list;
}

IntakeAnswer answered(int status, json body) {
  IntakeAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

// The body is {"error": why}, with "skipped" added only when some alerts of the batch could not be
// read.
IntakeAnswer refusal(int status, const std::string& why,
                     const std::vector<SkippedAlert>& skipped = {}) {
  IntakeAnswer answer = answered(status, {{"error", why}});
  if (!skipped.empty()) answer.body["skipped"] = skipped_json(skipped);
  return answer;
}

// The request was right; this worker cannot take it now.
IntakeAnswer unavailable(const std::string& why, const std::string& log = "") {
  // Why goes to the caller; log keeps the detail, such as a database error, for the operator.
  IntakeAnswer answer = refusal(kUnavailable, why);
  answer.retry_later = true;
  answer.log = log;
  return answer;
}

// "?" is reached only for a value outside the listed enumerators.
const char* action_text(GroupAction action) {
  switch (action) {
    case GroupAction::created:
      return "created";
    case GroupAction::updated:
      return "updated";
    case GroupAction::absorbed:
      return "absorbed";
    case GroupAction::resolved:
      return "resolved";
    case GroupAction::calls_on:
      return "calls_on";
    case GroupAction::nothing:
      return "nothing";
    case GroupAction::too_many:
      return "too_many";
  }
  return "?";
}

// Both texts are rendered here from the same common labels and annotations, differing only in
// status ("firing" or "resolved"), and each is cut to limits.max_say bytes.
NewAlert group_alert(const CallList& list, const GroupNotice& notice, const AlertLimits& limits) {
  SayFields fields{notice.common_labels, notice.common_annotations, notice.firing_count, "firing"};
  NewAlert alert = alert_for_list(list);
  alert.say = render_say(list.say_firing, fields, limits.max_say);
  fields.status = "resolved";
  alert.say_resolved = render_say(list.say_resolved, fields, limits.max_say);
  alert.group_key = notice.group_key;
  alert.alert_count = notice.firing_count;
  alert.common_labels_json = json(notice.common_labels).dump();
  return alert;
}

}  // namespace

IntakeAnswer take_notification(const IntakeRequest& request, const IntakeContext& context) {
  const auto notice = read_notice(request.body);
  // A body that is not a notification can never succeed, so it gets a 400 and is not retried.
  if (!notice) return refusal(400, notice.error());
  const RouteTarget target = pick_route(context.routing, request.path_list, request.calls, *notice);
  // A nonzero refused is the status pick_route chose (404 or 422); the skipped alerts are still
  // reported.
  if (target.refused != 0) {
    IntakeAnswer answer = refusal(target.refused, target.why, notice->skipped);
    answer.log = "group " + notice->group_key + " refused: " + target.why;
    return answer;
  }
  json body = {{"group_key", notice->group_key}};
  if (!notice->skipped.empty()) body["skipped"] = skipped_json(notice->skipped);

  // A heartbeat route stores no alert: it answers 200 whatever the group's labels.
  if (target.heartbeat) {
    body["heartbeat"] = *target.heartbeat;
    // Only a firing watchdog is a sign of life; its resolution is not.
    if (!notice->firing) {
      body["action"] = "nothing";
    } else {
      // A failed write answers 503 so the beat is sent again, not lost.
      if (const auto beat = context.record_beat(*target.heartbeat); !beat)
        return unavailable("the database is not available; try again", beat.error());
      body["action"] = "beat";
    }
    return answered(200, body);
  }

  const CallList& list = *target.list;
  // A list built from ?calls= has an empty name and is shown as null.
  body["list"] = list.name.empty() ? json(nullptr) : json(list.name);
  // Example: a firing group whose two alerts both lack a status has firing_count 0 and is refused
  // with both listed as skipped.
  if (notice->firing && notice->firing_count == 0)
    return refusal(400, "the notification holds no firing alert that could be read",
                   notice->skipped);
  GroupChange change;
  change.firing = notice->firing;
  change.alert = group_alert(list, *notice, context.alert_limits);
  change.reack_s = list.reack_s;
  change.max_live_alerts = context.max_live_alerts;
  // Both checks run before the korva-voice test, so a bad request gets a 400 even on a worker that
  // would answer 503.
  if (const auto checked = check_alert(change.alert); !checked)
    return refusal(400, checked.error(), notice->skipped);
  if (const auto within = check_limits(change.alert, context.alert_limits); !within)
    return refusal(400, within.error(), notice->skipped);
  // Only a firing group needs korva-voice; a resolved one is still taken.
  if (change.firing && !context.can_say)
    return unavailable("korva-voice is not installed on this worker: the text cannot be rendered",
                       "korva-voice not found: an Alertmanager notification was answered 503");

  const auto result = context.take_group(change);
  if (!result) return unavailable("the database is not available; try again", result.error());
  // Too many live alerts is a state of this worker, not of the request, so it is a 503.
  if (result->action == GroupAction::too_many)
    return unavailable("too many alerts not yet ended (at most " +
                       std::to_string(context.max_live_alerts) + ")");
  body["action"] = action_text(result->action);
  if (result->alert_id) body["id"] = *result->alert_id;
  // "ids" is always an array; it holds an id only when a new alert was created.
  body["ids"] = json::array();
  if (result->action == GroupAction::absorbed)
    body["reason"] = "acknowledged or cancelled less than " + std::to_string(list.reack_s) +
                     " s ago: no new call before then";
  IntakeAnswer answer = answered(200, body);
  // created_id is set only for created; updated, absorbed and the others leave it empty.
  if (result->action == GroupAction::created) {
    answer.created_id = result->alert_id;
    answer.body["ids"].push_back(*result->alert_id);
  }
  return answer;
}

}  // namespace dispatch
