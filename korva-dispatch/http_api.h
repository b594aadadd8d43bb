#pragma once
// The worker's HTTP endpoints: new alerts (plain and from Alertmanager),
// alert status, metrics and health, on a thread of their own with their own
// database connection.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "korva-dispatch/call_list.h"
#include "korva-dispatch/http_access.h"
#include "korva-dispatch/http_limits.h"
#include "korva-dispatch/korva_process.h"
#include "korva-dispatch/metrics.h"
#include "korva-dispatch/outcome.h"

namespace dispatch {

struct HttpSettings {
  std::string address_port;          // "ADDRESS:PORT"
  std::optional<BearerToken> token;  // none: loopback clients only
  HttpLimits limits;
  // The health endpoints answer without the token.
  bool health_open = false;
  Routing routing;
};

class HttpApi {
 public:
  // Binds the address and starts serving; logs one line per request and
  // counts it in `metrics`, which must outlive the API.
  [[nodiscard]] static Outcome<std::unique_ptr<HttpApi>> start(const HttpSettings& settings,
                                                               const std::string& db_url,
                                                               const Programs& programs,
                                                               std::function<void()> on_alert,
                                                               Metrics& metrics);
  virtual ~HttpApi() = default;
  virtual void stop() = 0;
};

}  // namespace dispatch
