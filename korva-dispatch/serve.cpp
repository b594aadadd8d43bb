// The daemon's wiring: signals, the database, the modem locks, the worker,
// the HTTP API and the service manager, started and stopped in order.
#include "korva-dispatch/serve.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "korva-dispatch/api/http_api.h"
#include "korva-dispatch/base/log.h"
#include "korva-dispatch/config/config_check.h"
#include "korva-dispatch/health/metrics.h"
#include "korva-dispatch/health/service_notify.h"
#include "korva-dispatch/store/db.h"
#include "korva-dispatch/store/schema.h"
#include "korva-dispatch/worker/stop_signals.h"
#include "korva-dispatch/worker/worker.h"

namespace dispatch {
namespace {

// A modem folder is served by one worker at a time: each holds a lock on its
// modem.conf for as long as it runs (released when the process ends, however).
Outcome<void> lock_modem(const ModemConf& modem) {
  const std::string path = modem.dir + "/modem.conf";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failure{"cannot open " + path};
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return Failure{"modem " + modem.dir + " is served by another worker"};
  }
  return {};  // the descriptor stays open: it holds the lock
}

// The worker's own connection, its schema brought up to date.
Outcome<std::unique_ptr<Db>> open_worker_db(const std::string& url) {
  auto db = open_db(url);
  if (!db) return db;
  if (auto migrated = migrate(**db); !migrated) return migrated.failure();
  // The worker's commits need not wait for the disk: after a power loss
  // its last records may be missing, and their calls then come back as
  // interrupted and are retried. Submissions keep the full flush.
  if ((*db)->dialect() == Dialect::sqlite) {
    const auto relaxed = outcome_of([&] { (*db)->query("PRAGMA synchronous=NORMAL"); });
    if (!relaxed) return relaxed.failure();
  }
  return db;
}

int refuse(const std::string& why) {
  log_problem("korva-dispatch: " + why);
  return 1;
}

}  // namespace

int serve(const ServeOptions& options) {
  ServiceNotifier notifier = ServiceNotifier::from_environment();
  if (const auto installed = install_stop_signals(); !installed) return refuse(installed.error());
  auto db = open_worker_db(options.db_url);
  if (!db) return refuse(db.error());
  for (const ModemConf& modem : options.modems)
    if (const auto locked = lock_modem(modem); !locked) return refuse(locked.error());
  Metrics metrics;
  Worker worker(options, **db, metrics);
  std::unique_ptr<HttpApi> http;
  if (!options.http.address_port.empty()) {
    const auto wake = [&] {
      worker.wake();
      wake_loop();
    };
    auto started = HttpApi::start(options.http, options.db_url, options.programs, wake, metrics);
    if (!started) return refuse(started.error());
    http = std::move(*started);
  }
  for (const ModemConf& modem : options.modems)
    if (!renders_say(modem, options.programs))
      log_line("korva-dispatch: modem " + modem.device + " takes no alerts with a text (" +
               (options.programs.korva_voice ? "its modem.conf names no coding"
                                             : "korva-voice not found") +
               ")");
  log_line("korva-dispatch: serving " + std::to_string(options.modems.size()) + " modem(s)" +
           (http ? ", HTTP on " + options.http.address_port +
                       (options.http.token ? " (bearer token required)"
                                           : " (unauthenticated: clients on this host only)")
                 : ""));
  notifier.ready(worker.status_line(false));
  const int code = worker.run(notifier);
  if (http) http->stop();
  log_line("korva-dispatch: stopped");
  return code;
}

}  // namespace dispatch
