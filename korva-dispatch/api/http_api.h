#pragma once
// The worker's HTTP endpoints: new alerts (plain and from Alertmanager),
// alert status, metrics and health, on a thread of their own with their own
// database connection.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "korva-dispatch/base/outcome.h"
#include "korva-dispatch/config/programs.h"
#include "korva-dispatch/config/serve_options.h"
#include "korva-dispatch/health/metrics.h"

namespace dispatch {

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
