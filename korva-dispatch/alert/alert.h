#pragma once
// An alert as it moves through the worker: what is asked for, the call a
// worker claims, how that call ended, and what a status query shows.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korva-dispatch/alert/alert_state.h"

namespace dispatch {

struct NewAlert {
  std::vector<std::string> calls;
  std::optional<std::string> message;  // the message file's bytes
  std::optional<std::string> say;      // or the text to render
  int64_t rounds = 3;
  int64_t gap_s = 30;
  // From an Alertmanager group or a heartbeat's call list; empty for plain
  // alerts, which behave as before.
  std::optional<std::string> keys_json;  // entry -> action (key_action.h)
  std::optional<std::string> group_key;
  std::optional<std::string> list_name;           // none for a group's ?calls= numbers
  std::optional<std::string> common_labels_json;  // what a silence matches
  int64_t redial_after_s = 0;                     // 0: no redial after no answer
  std::optional<std::string> voice{};             // korva-voice --voice for `say`
  int64_t alert_count = 0;                        // a group's alerts that fire
  // Said once the group resolved, when the list calls on until acknowledged.
  std::optional<std::string> say_resolved{};
  bool until_acknowledged = false;
};

struct Claim {
  int64_t attempt_id = 0;
  int64_t alert_id = 0;
  std::string number;
  std::optional<std::string> message;
  std::optional<std::string> say;
  std::optional<std::string> keys_json;
  std::optional<std::string> common_labels_json;
  std::optional<std::string> voice{};
};

struct AttemptEnd {
  int64_t end_ms = 0;
  std::optional<std::string> marker;
  std::optional<int64_t> exit_code;
  bool acknowledged = false;
  // Set when the call never reached the person (the line, the modem or the
  // preparation failed): the attempt keeps the reason, does not count
  // against the rounds, and the alert is due again `retry_ms` later.
  std::optional<std::string> trouble{};
  int64_t retry_ms = 0;
  // Why the worker ended a call that may have reached the person (it
  // counts); stored as the reason.
  std::optional<std::string> ended_by{};
  // The far end passed the alert on: the next number is due at once.
  bool next_at_once = false;
};

struct AttemptView {
  std::string number, device;
  int64_t start_ms = 0;
  std::optional<int64_t> end_ms;
  std::optional<std::string> marker;
  std::optional<int64_t> exit_code;
  bool interrupted = false;
  std::optional<std::string> reason;
};

struct AlertView {
  int64_t id = 0;
  AlertState state = AlertState::queued;
  std::vector<std::string> calls;
  bool say = false;
  int64_t rounds = 0, gap_s = 0, created_ms = 0;
  std::optional<std::string> group_key{}, list_name{};  // an Alertmanager group's alert
  std::vector<AttemptView> attempts;
};

// A modem its worker took out of rotation until `until_ms`.
struct ModemRest {
  std::string worker, device;
  int64_t until_ms = 0;
  std::string reason;
};

}  // namespace dispatch
