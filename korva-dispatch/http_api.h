#pragma once
// The worker's HTTP endpoints: new alerts (plain and from Alertmanager) and
// alert status, on a thread of their own with their own database connection.
#include <functional>
#include <memory>
#include <string>

#include "korva-dispatch/korva_process.h"
#include "korva-dispatch/outcome.h"

namespace dispatch {

class HttpApi {
 public:
  // Binds ADDRESS:PORT and starts serving.
  [[nodiscard]] static Outcome<std::unique_ptr<HttpApi>> start(const std::string& address_port,
                                                               const std::string& db_url,
                                                               const Programs& programs,
                                                               std::function<void()> on_alert);
  virtual ~HttpApi() = default;
  virtual void stop() = 0;
};

}  // namespace dispatch
