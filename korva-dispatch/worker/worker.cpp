#include "korva-dispatch/worker/worker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "korva-dispatch/alert/alert_request.h"
#include "korva-dispatch/alert/key_action.h"
#include "korva-dispatch/base/log.h"
#include "korva-dispatch/config/config_check.h"
#include "korva-dispatch/health/metrics.h"
#include "korva-dispatch/health/service_notify.h"
#include "korva-dispatch/store/alert_store.h"
#include "korva-dispatch/store/line_check_store.h"
#include "korva-dispatch/worker/call_limit.h"
#include "korva-dispatch/worker/finished_call.h"
#include "korva-dispatch/worker/housekeeping.h"
#include "korva-dispatch/worker/journal.h"
#include "korva-dispatch/worker/korva_process.h"
#include "korva-dispatch/worker/line_check.h"
#include "korva-dispatch/worker/line_check_runner.h"
#include "korva-dispatch/worker/rotation.h"
#include "korva-dispatch/worker/stop_signals.h"

namespace dispatch {
namespace {

// How often an idle worker looks for due calls and expired leases.
constexpr int64_t kIdlePollMs = 200;
constexpr int64_t kHangUpEveryMs = 1000;
// A render takes seconds; one that takes this long hangs.
constexpr int64_t kRenderLimitMs = 120 * 1000;
// A modem whose runs end this often in a row without reaching anyone is
// rested, first for this many retry back-offs, doubling up to an hour.
constexpr int kTroublesInARow = 3;
constexpr int64_t kFirstRestRetries = 6;
constexpr int64_t kMaxRestMs = 3600 * 1000;

std::string host_name() {
  char host[256] = "host";
  gethostname(host, sizeof host - 1);
  return host;
}

std::string worker_name() { return host_name() + ":" + std::to_string(getpid()); }

// Whether `worker` (HOST:PID) is a korva-dispatch process of this host that
// still exists, stalled or not: its calls may still be on the line.
bool alive_here(const std::string& worker) {
  const std::string prefix = host_name() + ":";
  if (worker.rfind(prefix, 0) != 0) return false;
  const std::string pid = worker.substr(prefix.size());
  if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) return false;
  std::ifstream comm("/proc/" + pid + "/comm");
  std::string name;
  return std::getline(comm, name) && name == "korva-dispatch";
}

struct Slot {
  ModemConf modem;
  pid_t pid = -1;
  std::optional<Claim> claim;
  bool signalled = false;
  uint64_t last_start = 0;  // order of the calls started here; 0 never
  int64_t max_call_ms = 0;
  int64_t started = 0;                  // steady_ms() when KORVA started
  int64_t ending_at = 0;                // steady_ms() when the worker ended the call; 0 not
  int64_t renewed_at = 0;               // steady_ms() of the last renewal that held
  bool rendering = false;               // pid is korva-voice rendering the text
  std::vector<PendingOutcome> pending;  // ended here, not yet in the database
  std::string ended_by;                 // why the worker ended it
};

}  // namespace

// SQLite's workers share one host: one that is stalled (stopped, waiting
// on its disk) still exists, and its calls are not taken over. On
// PostgreSQL its session's locks say the same.
std::function<bool(const std::string&)> others_alive(const Db& db) {
  if (db.dialect() == Dialect::sqlite) return alive_here;
  return {};
}

class Worker::Loop {
 public:
  Loop(const ServeOptions& options, Db& db, Metrics& metrics, const Clock& clock)
      : options_(options),
        metrics_(metrics),
        clock_(clock),
        store_(db),
        name_(worker_name()),
        rotation_(kTroublesInARow, kFirstRestRetries * retry_ms(), kMaxRestMs),
        housekeeping_(options, store_, clock, name_, others_alive(db)),
        checks_(options, db, store_, rotation_, clock, host_name(), name_, start_line_check) {
    for (const ModemConf& m : options.modems) {
      Slot slot;
      slot.modem = m;
      slot.max_call_ms = options.max_call_s * 1000;
      slot.pending = read_journal(journal_path(m.dir));
      if (slot.max_call_ms == 0)
        if (const auto longest = longest_call_s(m.dir + "/params_" + m.device))
          slot.max_call_ms = *longest * 1000;
      slots_.push_back(slot);
    }
    publish_modems();
  }

  int run(ServiceNotifier& notifier) {
    // The loop's timers run on the monotonic clock: a wall clock that jumps
    // must not fire or starve them; the database's times stay wall-clock
    // (its leases on PostgreSQL: the server's).
    int64_t next_poll = 0, next_hang_up = 0;
    int64_t next_renew = clock_.steady_ms() + renew_every();
    int64_t stop_at = 0;
    for (;;) {
      drain_wakes();
      reap();
      const int64_t now = clock_.steady_ms();
      const int signo = stop_signal();
      if (signo != 0 && stop_at == 0) {
        stop_at = now;
        log_line("korva-dispatch: " + status_line(true));
        notifier.stopping(status_line(true));
        // A render has not called anyone yet: it ends at once.
        for (Slot& slot : slots_)
          if (slot.pid > 0 && slot.rendering) end_call(slot, "was stopped with the worker");
      }
      if (stop_at != 0) {
        checks_.end_overdue("was stopped with the worker");
        if (running() == 0 && checks_.running() == 0) {
          housekeeping_.collect_silences(true);
          return forget_rests();
        }
        if (now >= stop_at + options_.grace_s * 1000) signal_running(signo, SIGKILL, now, stop_at);
      } else {
        end_overlong_calls(now);
        checks_.end_overdue("");
        if (now >= next_hang_up) {
          hang_up_cancelled();
          next_hang_up = now + kHangUpEveryMs;
        }
        if (housekeeping_.turn()) wanted_ = true;
        // Outcomes kept while the database was away go in first; nothing
        // new is claimed before they are recorded.
        if (!record_pending()) {
          next_poll = now + kIdlePollMs;
        } else if (now >= next_poll || wanted_) {
          wanted_ = false;
          if (!fill_idle_modems()) next_poll = clock_.steady_ms() + kIdlePollMs;
        }
        // Leftover outcomes first: the modem is not idle until they are in.
        if (checks_.start_due(
                [this](std::size_t i) { return slots_[i].pid <= 0 && slots_[i].pending.empty(); }))
          wanted_ = true;
      }
      if (now >= next_renew) {
        renew_leases();
        next_renew = now + renew_every();
      }
      publish_modems();
      const int64_t beat_in = notifier.alive(status_line(stop_at != 0));
      int64_t wait = std::min(next_renew, stop_at ? now + 100 : next_poll) - clock_.steady_ms();
      if (beat_in >= 0) wait = std::min(wait, beat_in);
      wait = std::clamp<int64_t>(wait, 0, 1000);
      wait_for_wake(wait);
    }
  }

  // A new alert was stored by this process: look at once.
  void wake() { wanted_ = true; }

  // What the worker does, in a line for the service manager's status.
  std::string status_line(bool stopping) const {
    const std::string calls = std::to_string(running()) + " call(s)";
    if (stopping) return "stopping, waiting for " + calls;
    return "serving " + std::to_string(slots_.size()) + " modem(s)" +
           (options_.http.address_port.empty() ? "" : ", HTTP on " + options_.http.address_port) +
           ", " + calls + " running" +
           (none_usable_ ? "; NO MODEM USABLE: every modem is out of rotation" : "");
  }

 private:
  int64_t renew_every() const { return std::max<int64_t>(options_.lease_s * 1000 / 3, 100); }
  int64_t retry_ms() const { return std::max<int64_t>(options_.retry_s * 1000, 100); }

  // The modems' states for /metrics and /-/ready.
  void publish_modems() const {
    std::map<std::string, ModemState> states;
    const int64_t now = clock_.steady_ms();
    for (const Slot& slot : slots_)
      states[slot.modem.device] = slot.pid > 0 ? ModemState::calling
                                  : rotation_.usable(slot.modem.device, now)
                                      ? ModemState::idle
                                      : ModemState::out_of_rotation;
    metrics_.set_modems(std::move(states));
  }

  int running() const {
    return static_cast<int>(
        std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.pid > 0; }));
  }

  // Whether the modem takes calls: not resting, and not waiting for a line
  // check to pass.
  // A modem with line checks takes its first call after its first check:
  // a dead one must not spend the alerts that wait at start-up.
  bool in_rotation(std::size_t i, int64_t now) const {
    return !checks_.waits_for_first(i) && !checks_.failed(i) &&
           rotation_.usable(slots_[i].modem.device, now);
  }

  // Claims a call for every idle modem; false when no call was due.
  // The modem idle the longest goes first, so that an alert's next call
  // tries another line than the one that just failed.
  bool fill_idle_modems() {
    std::vector<Slot*> idle;
    const int64_t now = clock_.steady_ms();
    bool any_usable = false;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      Slot& slot = slots_[i];
      // After a failed line check the end of the rest brings a check, and
      // only its pass brings the modem back.
      if (rotation_.back(slot.modem.device, now) && !checks_.failed(i)) {
        log_line("korva-dispatch: modem " + slot.modem.device + " back in rotation");
        (void)logged(store_.rest_modem({name_, slot.modem.device, 0, ""}));
      }
      const bool usable = in_rotation(i, now);
      // One that waits for its first check is not out.
      any_usable = any_usable || (!checks_.failed(i) && rotation_.usable(slot.modem.device, now));
      if (slot.pid <= 0 && !checks_.running(i) && usable) idle.push_back(&slot);
    }
    // Said once each time it happens, loudly: alerts wait, none is spent.
    if (!any_usable && !none_usable_)
      log_problem(
          "korva-dispatch: NO MODEM USABLE: every modem is out of rotation; alerts wait"
          " and the modems are tried again when their rest ends");
    none_usable_ = !any_usable;
    std::stable_sort(idle.begin(), idle.end(),
                     [](const Slot* a, const Slot* b) { return a->last_start < b->last_start; });
    for (Slot* idle_slot : idle) {
      Slot& slot = *idle_slot;
      const auto claim =
          logged(store_.claim(name_, slot.modem.device, clock_.wall_ms(), options_.lease_s * 1000,
                              renders_say(slot.modem, options_.programs)));
      if (!claim || !*claim) return false;
      slot.last_start = ++starts_;
      start(slot, **claim);
    }
    return true;
  }

  // The message file first (written, or rendered by korva-voice while the
  // loop goes on), then KORVA.
  void start(Slot& slot, const Claim& claim) {
    slot.claim = claim;
    slot.signalled = false;
    slot.started = clock_.steady_ms();
    slot.renewed_at = slot.started;
    slot.ending_at = 0;
    slot.ended_by.clear();
    slot.rendering = false;
    // The number is checked again: the database may have been written by
    // another program, or by an older one with other rules.
    if (!valid_number(claim.number)) {
      slot.claim.reset();
      (void)finish(slot, claim,
                   call_over(claim, std::nullopt, "not a telephone number; not dialled", ""));
      return;
    }
    if (const auto prepared = prepare_call(slot.modem, claim); !prepared)
      return give_up(slot, prepared.error());
    if (!claim.message) {
      const auto pid = start_render(slot.modem, claim, options_.programs);
      if (!pid) return give_up(slot, pid.error());
      slot.pid = *pid;
      slot.rendering = true;
      return;
    }
    start_call(slot);
  }

  void start_call(Slot& slot) {
    const auto pid = start_korva(slot.modem, *slot.claim, options_.programs);
    if (!pid) return give_up(slot, pid.error());
    slot.pid = *pid;
    slot.rendering = false;
    slot.started = clock_.steady_ms();
    metrics_.call_started();
  }

  // The call could not be made: it reached nobody.
  void give_up(Slot& slot, const std::string& why) {
    const Claim claim = *slot.claim;
    slot.pid = -1;
    slot.claim.reset();
    slot.rendering = false;
    (void)finish(slot, claim, call_over(claim, std::nullopt, "", why));
  }

  void reap() {
    if (checks_.reap(stop_signal() != 0)) wanted_ = true;
    for (Slot& slot : slots_) {
      if (slot.pid <= 0) continue;
      int status = 0;
      const pid_t r = waitpid(slot.pid, &status, WNOHANG);
      if (r == 0 || (r < 0 && errno == EINTR)) continue;
      if (slot.rendering) {
        slot.pid = -1;
        const auto rendered = r > 0 ? render_result(slot.modem, status)
                                    : Outcome<void>(Failure{"korva-voice vanished"});
        if (!slot.ended_by.empty()) {
          give_up(slot, "korva-voice " + slot.ended_by);
        } else if (!rendered) {
          give_up(slot, rendered.error());
        } else if (stop_signal() != 0) {
          give_up(slot, "the worker stopped before the call");
        } else {
          start_call(slot);
        }
        wanted_ = true;
        continue;
      }
      std::optional<RunLeft> run;
      if (r > 0) run = read_run(slot.modem, status);
      const Claim claim = *slot.claim;
      slot.pid = -1;
      slot.claim.reset();
      const KeyAction action = finish(slot, claim, call_over(claim, run, slot.ended_by, ""));
      if (action.kind == KeyAction::Kind::silence)
        housekeeping_.silence(claim, action.silence_minutes);
      wanted_ = true;
    }
  }

  void keep_pending(Slot& slot, const PendingOutcome& outcome) {
    slot.pending.push_back(outcome);
    if (const auto saved = write_journal(journal_path(slot.modem.dir), slot.pending); !saved)
      log_problem("korva-dispatch: " + saved.error() + " (the outcome is kept in memory)");
  }

  // True when no outcome waits any more.
  bool record_pending() {
    bool all = true;
    for (Slot& slot : slots_) {
      if (slot.pending.empty()) continue;
      std::vector<PendingOutcome> left;
      for (const PendingOutcome& p : slot.pending)
        if (!store_.record(p.attempt_id, p.end)) left.push_back(p);
      if (left.size() != slot.pending.size()) {
        log_line("korva-dispatch: recorded " + std::to_string(slot.pending.size() - left.size()) +
                 " kept outcome(s) of " + slot.modem.device);
        slot.pending = left;
        (void)logged(write_journal(journal_path(slot.modem.dir), slot.pending));
      }
      all = all && slot.pending.empty();
    }
    return all;
  }

  CallOver call_over(const Claim& claim, std::optional<RunLeft> run, const std::string& ended_by,
                     const std::string& trouble) const {
    return {clock_.wall_ms(), std::move(run), claim.keys_json, ended_by, trouble, retry_ms()};
  }

  // Records the call's end and tells the log, the metrics and the rotation;
  // returns what the far end's entry asked for.
  KeyAction finish(Slot& slot, const Claim& claim, const CallOver& over) {
    const FinishedCall done = finished_call(over);
    const AttemptEnd& end = done.end;
    metrics_.call_ended(done.meaning);
    // A database that is away must not lose the outcome of a call: it is
    // kept, in memory and in the modem folder's journal, until recorded.
    if (!logged(store_.record(claim.attempt_id, end))) keep_pending(slot, {claim.attempt_id, end});
    std::string line = "alert " + std::to_string(claim.alert_id) + " call " + claim.number +
                       " on " + slot.modem.device + ": " + end.marker.value_or("no marker") +
                       " exit " + (end.exit_code ? std::to_string(*end.exit_code) : "-");
    if (end.acknowledged) line += " (acknowledged)";
    if (end.next_at_once) line += " (passed on: the next number at once)";
    if (end.trouble) line += " (" + *end.trouble + "; not counted, tried again)";
    log_line(line);
    if (const auto rest =
            rotation_.ended(slot.modem.device, done.meaning.reached_nobody(), clock_.steady_ms()))
      rest_modem(slot, *rest, *end.trouble);
    return done.action;
  }

  void rest_modem(const Slot& slot, int64_t rest_ms, const std::string& last) {
    const std::string reason =
        std::to_string(kTroublesInARow) + " runs in a row reached nobody, the last: " + last;
    log_line("korva-dispatch: modem " + slot.modem.device + " out of rotation for " +
             std::to_string(rest_ms / 1000) + " s: " + reason);
    (void)logged(store_.rest_modem({name_, slot.modem.device, clock_.wall_ms() + rest_ms, reason}));
  }

  // The worker ends a call: SIGTERM to KORVA's process group (KORVA then
  // hangs up and writes its completion file), SIGKILL after the grace.
  void end_call(Slot& slot, const std::string& why) {
    if (slot.ending_at != 0) return;
    slot.ending_at = clock_.steady_ms();
    slot.ended_by = why;
    log_line("korva-dispatch: ending the call on " + slot.modem.device + ": " + why);
    kill(-slot.pid, SIGTERM);
  }

  void end_overlong_calls(int64_t now) {
    for (Slot& slot : slots_) {
      if (slot.pid <= 0) continue;
      if (slot.rendering) {
        if (slot.ending_at == 0 && now >= slot.started + kRenderLimitMs)
          end_call(slot, "took longer than " + std::to_string(kRenderLimitMs / 1000) + " s");
      } else if (slot.ending_at == 0 && slot.max_call_ms > 0 &&
                 now >= slot.started + slot.max_call_ms)
        end_call(slot, "ran longer than the " + std::to_string(slot.max_call_ms / 1000) +
                           " s a call may take (--max-call)");
      if (slot.ending_at != 0 && now >= slot.ending_at + options_.grace_s * 1000)
        kill(-slot.pid, SIGKILL);
    }
  }

  void hang_up_cancelled() {
    const auto ids = logged(store_.to_hang_up(name_));
    if (!ids) return;
    for (Slot& slot : slots_)
      if (slot.pid > 0 && std::find(ids->begin(), ids->end(), slot.claim->attempt_id) != ids->end())
        end_call(slot, "hung up by cancel --hang-up");
  }

  // A call whose lease is gone, or could not be renewed for half its
  // length, is ended by this worker itself: another worker may be about to
  // make it again, and one person must never get two calls at once.
  void renew_leases() {
    const int64_t lease = options_.lease_s * 1000;
    const int64_t now = clock_.steady_ms();
    for (Slot& slot : slots_) {
      // A kept outcome's call stays this worker's: no other may take it up.
      for (const PendingOutcome& p : slot.pending)
        (void)store_.renew(p.attempt_id, clock_.wall_ms(), lease);
      if (slot.pid <= 0) continue;
      const auto held = logged(store_.renew(slot.claim->attempt_id, clock_.wall_ms(), lease));
      if (held && *held)
        slot.renewed_at = now;
      else if (held)
        end_call(slot, "the lease was lost: another worker took the call over");
      else if (now - slot.renewed_at > options_.lease_s * 1000 / 2)
        end_call(slot, "the lease could not be renewed for half its length");
    }
  }

  // After the grace time the running KORVAs get the worker's own signal;
  // one that still runs a grace time later is killed.
  void signal_running(int signo, int last_resort, int64_t now, int64_t stop_at) {
    for (Slot& slot : slots_) {
      if (slot.pid <= 0) continue;
      if (!slot.signalled) {
        kill(slot.pid, signo);
        slot.signalled = true;
      } else if (now >= stop_at + 2 * options_.grace_s * 1000 + 1000) {
        kill(slot.pid, last_resort);
      }
    }
  }

  // A stopped worker's modems are no longer its to report.
  int forget_rests() {
    for (std::size_t i = 0; i < slots_.size(); ++i)
      if (!in_rotation(i, clock_.steady_ms()))
        (void)logged(store_.rest_modem({name_, slots_[i].modem.device, 0, ""}));
    return 0;
  }

  const ServeOptions& options_;
  Metrics& metrics_;
  const Clock& clock_;
  AlertStore store_;
  std::string name_;
  Rotation rotation_;
  bool none_usable_ = false;
  std::vector<Slot> slots_;
  uint64_t starts_ = 0;
  std::atomic<bool> wanted_{true};
  Housekeeping housekeeping_;
  LineCheckRunner checks_;
};

Worker::Worker(const ServeOptions& options, Db& db, Metrics& metrics, const Clock& clock)
    : loop_(std::make_unique<Loop>(options, db, metrics, clock)) {}
Worker::~Worker() = default;
int Worker::run(ServiceNotifier& notifier) { return loop_->run(notifier); }
void Worker::wake() { loop_->wake(); }
std::string Worker::status_line(bool stopping) const { return loop_->status_line(stopping); }

}  // namespace dispatch
