#pragma once
// The modems' line checks beside their calls: one is due on an idle modem
// every line_check_s, and on a modem a failed check took out as soon as its
// rest is over; only a check that passes brings such a modem back. Time is
// read through the clock it is given.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "korva-dispatch/base/clock.h"
#include "korva-dispatch/base/outcome.h"
#include "korva-dispatch/config/modem_conf.h"
#include "korva-dispatch/config/serve_options.h"
#include "korva-dispatch/store/alert_store.h"
#include "korva-dispatch/store/db.h"
#include "korva-dispatch/worker/rotation.h"

namespace dispatch {

class LineCheckRunner {
 public:
  // Starts korva-probe on a modem; a test gives its own.
  using Start = std::function<Outcome<pid_t>(const ModemConf&, const std::string& korva_probe)>;

  // Runs the checks of `options.modems`, a modem named by its index there.
  // `host` and `worker` name this process in the database. Everything given
  // must outlive this.
  LineCheckRunner(const ServeOptions& options, Db& db, AlertStore& store, Rotation& rotation,
                  const Clock& clock, std::string host, std::string worker, Start start);

  // Starts the checks that are due on the modems `idle` says take no call
  // now; true when an alert was raised (the worker then looks for calls).
  [[nodiscard]] bool start_due(const std::function<bool(std::size_t)>& idle);
  // A check past its limit, or every check when `why` is given (the worker
  // stops), gets SIGTERM (the probe then resets the modem), SIGKILL later.
  void end_overdue(const std::string& why);
  // Takes in the checks that ended; with `stopping` their results are not
  // counted. True when one ended (the modem may take calls again).
  [[nodiscard]] bool reap(bool stopping);

  [[nodiscard]] bool running(std::size_t modem) const { return runs_[modem].pid > 0; }
  [[nodiscard]] int running() const;
  // Taken out by a failed check, until one passes.
  [[nodiscard]] bool failed(std::size_t modem) const { return runs_[modem].failed; }
  // A modem with line checks takes its first call after its first check.
  [[nodiscard]] bool waits_for_first(std::size_t modem) const;

 private:
  // korva-probe on an idle modem; the modem takes no call while it runs.
  struct Run {
    pid_t pid = -1;
    int64_t started = 0;     // clock_.steady_ms()
    int64_t terminated = 0;  // clock_.steady_ms() of its SIGTERM; 0 none
    std::string ended_by;    // why the worker ended it
    int64_t next = 0;        // clock_.steady_ms() when the next check is due
    // The modem was taken out by a failed check: it goes back only when a
    // check passes, run once its rest is over.
    bool failed = false;
    bool done = false;  // a check has ended since the worker started
    // The outage's alert is still to be stored (the database may have been
    // away when it began).
    bool alert_due = false;
  };

  // What became of a failed check's alert.
  enum class Raised { no, yes, later };

  // Records the check's result; true when it raised an alert.
  [[nodiscard]] bool ended(std::size_t modem, const Outcome<void>& result);
  [[nodiscard]] Raised raise_alert(const ModemConf& modem, const std::string& reason);

  const ServeOptions& options_;
  Db& db_;
  AlertStore& store_;
  Rotation& rotation_;
  const Clock& clock_;
  std::string host_, worker_;
  Start start_;
  std::vector<Run> runs_;
};

}  // namespace dispatch
