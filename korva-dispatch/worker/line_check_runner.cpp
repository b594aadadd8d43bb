/*
 * Runs korva-probe on each modem on a schedule and turns each end into a line-check result, with
 * runs_ indexed like options.modems. start_due launches the probes that are due. end_overdue sends
 * SIGTERM and later SIGKILL to the probe's process group. reap collects exits without blocking and
 * hands each result to ended. ended records every result: a failure rests the modem through
 * Rotation and may raise one alert per outage through raise_alert, and a later pass clears the
 * modem's rotation health and its stored rest.
 */
#include "korva-dispatch/worker/line_check_runner.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "korva-dispatch/alert/alert_request.h"
#include "korva-dispatch/base/log.h"
#include "korva-dispatch/store/line_check_store.h"
#include "korva-dispatch/worker/line_check.h"

namespace dispatch {
namespace {

// A line check still running this long after its SIGTERM is killed.
constexpr int64_t kCheckKillAfterMs = 5000;

}  // namespace

LineCheckRunner::LineCheckRunner(const ServeOptions& options, Db& db, AlertStore& store,
                                 Rotation& rotation, const Clock& clock, std::string host,
                                 std::string worker, Start start)
    : options_(options),
      db_(db),
      store_(store),
      rotation_(rotation),
      clock_(clock),
      host_(std::move(host)),
      worker_(std::move(worker)),
      start_(std::move(start)),
      runs_(options.modems.size()) {}

int LineCheckRunner::running() const {
  return static_cast<int>(
      std::count_if(runs_.begin(), runs_.end(), [](const Run& run) { return run.pid > 0; }));
}

bool LineCheckRunner::waits_for_first(std::size_t modem) const {
  return options_.modems[modem].line_check_s > 0 && options_.programs.korva_probe &&
         !runs_[modem].done;
}

// Returns false at once when no korva-probe is configured, so no Run ever gets a pid and
// waits_for_first stays false.
bool LineCheckRunner::start_due(const std::function<bool(std::size_t)>& idle) {
  if (!options_.programs.korva_probe) return false;
  const int64_t now = clock_.steady_ms();
  bool raised = false;
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    const ModemConf& modem = options_.modems[i];
    Run& run = runs_[i];
    if (modem.line_check_s <= 0 || run.pid > 0 || !idle(i)) continue;
    // next starts at 0, so a modem's first check is due as soon as it is idle and usable.
    if (!rotation_.usable(modem.device, now) || now < run.next) continue;
    const auto pid = start_(modem, *options_.programs.korva_probe);
    run.started = now;
    run.terminated = 0;
    run.ended_by.clear();
    if (!pid) {
      // ended is called before the ||, so a failed start is always recorded, rests the modem and
      // may alert, even when an earlier modem already raised one.
      raised = ended(i, Failure{pid.error()}) || raised;
      continue;
    }
    run.pid = *pid;
  }
  return raised;
}

void LineCheckRunner::end_overdue(const std::string& why) {
  const int64_t now = clock_.steady_ms();
  for (Run& run : runs_) {
    if (run.pid <= 0) continue;
    if (run.terminated == 0) {
      // With an empty why, only checks older than kLineCheckLimitMs get SIGTERM; with a why, every
      // running check gets it at once.
      if (why.empty() && now < run.started + kLineCheckLimitMs) continue;
      run.ended_by = why.empty() ? "korva-probe took longer than " +
                                       std::to_string(kLineCheckLimitMs / 1000) + " s"
                                 : why;
      run.terminated = now;
      kill(-run.pid, SIGTERM);
    } else if (now >= run.terminated + kCheckKillAfterMs) {
      kill(-run.pid, SIGKILL);
    }
  }
}

bool LineCheckRunner::reap(bool stopping) {
  bool any = false;
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    Run& run = runs_[i];
    if (run.pid <= 0) continue;
    int status = 0;
    const pid_t r = waitpid(run.pid, &status, WNOHANG);
    // r == 0 means still running, and EINTR is tried on the next call; any other error counts as
    // an end and is reported as vanished.
    if (r == 0 || (r < 0 && errno == EINTR)) continue;
    run.pid = -1;
    any = true;
    // A check the worker's stop cut short says nothing about the line.
    if (stopping) continue;
    // A reason set by end_overdue wins over the exit status, because a signalled probe's status
    // says nothing about the line.
    if (!run.ended_by.empty())
      (void)ended(i, Failure{run.ended_by});
    else if (r < 0)
      (void)ended(i, Failure{"korva-probe vanished"});
    else
      (void)ended(i, line_check_result(options_.modems[i], status));
  }
  return any;
}

bool LineCheckRunner::ended(std::size_t modem, const Outcome<void>& result) {
  Run& run = runs_[modem];
  const ModemConf& conf = options_.modems[modem];
  // done is set on a pass or a failure, which ends waits_for_first for this modem.
  run.done = true;
  const int64_t now = clock_.steady_ms();
  const std::string& device = conf.device;
  (void)logged(record_line_check(db_, host_, device, clock_.wall_ms(),
                                 result ? std::nullopt : std::optional(result.error())));
  if (result) {
    // For example, line_check_s 600 makes the next check due 600000 ms after this pass.
    run.next = now + conf.line_check_s * 1000;
    if (!run.failed) return false;
    run.failed = false;
    run.alert_due = false;
    (void)rotation_.ended(device, false, now);
    log_line("korva-dispatch: modem " + device + " passed its line check, back in rotation");
    (void)logged(store_.rest_modem({worker_, device, 0, ""}));
    return false;
  }
  // Checked again when the rest is over; alerted once per outage.
  run.next = now;
  // Only the first failure of an outage arms the alert; later failures keep alert_due as it is, so
  // they retry only an alert still owed.
  if (!run.failed) run.alert_due = true;
  run.failed = true;
  const int64_t rest_ms = rotation_.rest(device, now);
  const std::string reason = "line check failed: " + result.error();
  log_line("korva-dispatch: modem " + device + " out of rotation for " +
           std::to_string(rest_ms / 1000) + " s: " + reason);
  (void)logged(store_.rest_modem({worker_, device, clock_.wall_ms() + rest_ms, reason}));
  if (!run.alert_due) return false;
  const Raised raised = raise_alert(conf, result.error());
  // later keeps alert_due set, so the next failed check tries to store the alert again.
  run.alert_due = raised == Raised::later;
  return raised == Raised::yes;
}

// The failed check's alert, on the modems still in rotation; none while an
// earlier one for the modem folder is live (raised before a restart).
LineCheckRunner::Raised LineCheckRunner::raise_alert(const ModemConf& modem,
                                                     const std::string& reason) {
  const auto& name = options_.routing.line_check_list;
  if (!name) return Raised::no;
  const auto list = options_.routing.lists.find(*name);
  if (list == options_.routing.lists.end()) {
    log_problem("korva-dispatch: no call list '" + *name + "' for the line check alert");
    return Raised::no;
  }
  const NewAlert alert = line_check_alert(list->second, modem.dir, modem.device, reason);
  if (const auto checked = check_alert(alert); !checked) {
    log_problem("korva-dispatch: the line check alert cannot be stored: " + checked.error());
    return Raised::no;
  }
  // The key is per host and modem folder, so raise_once raises at most one live alert for this
  // modem.
  const std::string key = "line-check " + host_ + ":" + modem.dir;
  const auto id = logged(raise_once(db_, key, *name, alert, clock_.wall_ms()));
  // No value means the database call failed (later, retried); an empty id means nothing new was
  // raised.
  if (!id) return Raised::later;
  if (!*id) return Raised::no;
  log_line("korva-dispatch: alert " + std::to_string(**id) + " raised on list " + *name +
           ": line check of " + modem.dir + " failed");
  return Raised::yes;
}

}  // namespace dispatch
