#pragma once
// The worker: claims the calls that are due for its modems, runs KORVA for
// each and records how they ended, until a stop signal.
#include <memory>
#include <string>

#include "korva-dispatch/base/clock.h"
#include "korva-dispatch/config/serve_options.h"
#include "korva-dispatch/health/metrics.h"
#include "korva-dispatch/health/service_notify.h"
#include "korva-dispatch/store/db.h"

namespace dispatch {

class Worker {
 public:
  // `options`, `db` and `metrics` must outlive the worker.
  Worker(const ServeOptions& options, Db& db, Metrics& metrics,
         const Clock& clock = system_clock());
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Runs until SIGINT or SIGTERM and every call has ended; returns the exit code.
  [[nodiscard]] int run(ServiceNotifier& notifier);
  // A new alert was stored by this process: look at once (any thread).
  void wake();
  // What the worker does, in a line for the service manager's status.
  [[nodiscard]] std::string status_line(bool stopping) const;

 private:
  class Loop;
  std::unique_ptr<Loop> loop_;
};

}  // namespace dispatch
