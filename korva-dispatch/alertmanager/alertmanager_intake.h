#pragma once
// What POST /alertmanager[/LIST] does with one notification, and what it
// answers: Alertmanager retries a 5xx and never a 4xx, so only a request
// that can never succeed is refused with a 4xx.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "korva-dispatch/alert/alert_limits.h"
#include "korva-dispatch/config/call_list.h"
#include "korva-dispatch/store/alert_store.h"

namespace dispatch {

struct IntakeRequest {
  std::optional<std::string> path_list;  // /alertmanager/LIST
  std::optional<std::string> calls;      // ?calls=
  nlohmann::json body;
};

struct IntakeContext {
  const Routing& routing;
  AlertLimits alert_limits;
  int64_t max_live_alerts = 0;
  bool can_say = false;  // korva-voice is there to render the texts
  // The store's steps, under whatever lock the caller's connection needs.
  std::function<Outcome<GroupResult>(const GroupChange&)> take_group;
  std::function<Outcome<void>(const std::string& heartbeat)> record_beat;
};

struct IntakeAnswer {
  int status = 200;
  nlohmann::json body;
  bool retry_later = false;           // with Retry-After
  std::optional<int64_t> created_id;  // a new chain was stored
  std::string log;                    // a fault worth the operator's eye, else ""
};

[[nodiscard]] IntakeAnswer take_notification(const IntakeRequest& request,
                                             const IntakeContext& context);

}  // namespace dispatch
