#pragma once
// What a configuration names: call lists, the routes that pick one for an
// Alertmanager group, and the heartbeats whose absence raises an alert.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "korva-dispatch/alert/key_action.h"

namespace dispatch {

struct CallList {
  std::string name;
  std::vector<std::string> numbers;  // called in this order
  int64_t rounds = 3;
  int64_t gap_s = 30;
  // 0: off; else a number that did not answer is called once more after
  // this time before the next number.
  int64_t redial_after_s = 0;
  // A resolved group's alert keeps calling through its rounds until acknowledged.
  bool until_acknowledged = false;
  // After an acknowledgement, the same group firing again starts a new chain
  // only after this time.
  int64_t reack_s = 14400;
  std::string say_firing = "{alertname}: {summary}. {count} alerts firing.";
  std::string say_resolved = "Resolved: {alertname}.";
  std::optional<std::string> voice;  // korva-voice --voice
  // Entry typed before star ("" for star alone) -> action; an entry not named
  // acknowledges.
  std::map<std::string, KeyAction> keys;
};

struct Route {
  std::optional<std::string> receiver;        // Alertmanager receiver name
  std::map<std::string, std::string> labels;  // all must match the group's common labels
  std::optional<std::string> list;            // the call list it selects
  std::optional<std::string> heartbeat;       // or the heartbeat it beats
};

struct Heartbeat {
  std::string name;
  int64_t every_s = 0;
  std::string list;
  std::string say;
};

// Everything the configuration file says about whom to call for what.
struct Routing {
  std::map<std::string, CallList> lists;  // by name
  std::vector<Route> routes;              // the first that matches wins
  std::optional<std::string> default_list;
  std::vector<Heartbeat> heartbeats;
  std::optional<std::string> alertmanager_url;  // for silences
  std::optional<std::string> line_check_list;   // alerted when a modem fails its check
};

}  // namespace dispatch
