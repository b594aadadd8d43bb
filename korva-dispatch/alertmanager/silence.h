#pragma once
// An Alertmanager silence over a group's common labels, made when the far
// end keyed an entry that asks for one.
#include <cstdint>
#include <optional>
#include <string>

#include "korva-dispatch/base/outcome.h"

namespace dispatch {

struct SilenceRequest {
  std::string alertmanager_url;                   // "http://host:9093", perhaps with a path prefix
  std::optional<std::string> common_labels_json;  // {"alertname": "...", ...}
  int64_t alert_id = 0;
  int64_t starts_ms = 0;
  int64_t minutes = 0;
};

// The silence's JSON body for Alertmanager's API (version 2); a failure
// when the group has no common labels to match (a silence of everything is
// never made).
[[nodiscard]] Outcome<std::string> silence_body(const SilenceRequest& request);

// POSTs the silence; its id, or why it was not made. Bounded by short
// time-outs: the call it follows has already ended.
[[nodiscard]] Outcome<std::string> create_silence(const SilenceRequest& request);

}  // namespace dispatch
