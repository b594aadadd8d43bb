#include "korva-dispatch/worker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "korva-dispatch/alert_request.h"
#include "korva-dispatch/alert_store.h"
#include "korva-dispatch/call_limit.h"
#include "korva-dispatch/config_check.h"
#include "korva-dispatch/heartbeat_store.h"
#include "korva-dispatch/http_api.h"
#include "korva-dispatch/iso_time.h"
#include "korva-dispatch/journal.h"
#include "korva-dispatch/key_action.h"
#include "korva-dispatch/metrics.h"
#include "korva-dispatch/rotation.h"
#include "korva-dispatch/schema.h"
#include "korva-dispatch/service_notify.h"
#include "korva-dispatch/silence.h"
#include "korva-dispatch/steady_time.h"

namespace dispatch {
namespace {

// How often an idle worker looks for due calls and expired leases.
constexpr int64_t kIdlePollMs = 200;
constexpr int64_t kExpireEveryMs = 1000;
constexpr int64_t kPurgeEveryMs = 3600 * 1000;
constexpr int64_t kHeartbeatEveryMs = 2000;
// A render takes seconds; one that takes this long hangs.
constexpr int64_t kRenderLimitMs = 120 * 1000;
// A modem whose runs end this often in a row without reaching anyone is
// rested, first for this many retry back-offs, doubling up to an hour.
constexpr int kTroublesInARow = 3;
constexpr int64_t kFirstRestRetries = 6;
constexpr int64_t kMaxRestMs = 3600 * 1000;

int wake_pipe[2] = {-1, -1};
std::atomic<int> stop_signal{0};

void on_signal(int signo) {
  const int saved = errno;
  if (signo == SIGINT || signo == SIGTERM) {
    int expected = 0;
    stop_signal.compare_exchange_strong(expected, signo);
  }
  const char byte = 1;
  [[maybe_unused]] auto n = write(wake_pipe[1], &byte, 1);
  errno = saved;
}

Outcome<void> install_signals() {
  if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return Failure{"pipe failed"};
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGCHLD, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // A closed terminal or a service manager's reload must not end the calls:
  // the worker keeps no file of its own to re-open (its log is its output).
  signal(SIGHUP, SIG_IGN);
  return {};
}

void drain_wake_pipe() {
  char buf[64];
  while (read(wake_pipe[0], buf, sizeof buf) > 0) {
  }
}

std::string worker_name() {
  char host[256] = "host";
  gethostname(host, sizeof host - 1);
  return std::string(host) + ":" + std::to_string(getpid());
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

// A silence a key asked for, made off the loop; its failure is noted on the
// attempt that asked for it.
struct PendingSilence {
  int64_t attempt_id = 0;
  std::future<Outcome<std::string>> made;
};

void log_line(const std::string& text) { std::cout << text << std::endl; }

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

class Worker {
 public:
  Worker(const ServeOptions& options, Db& db, Metrics& metrics)
      : options_(options),
        metrics_(metrics),
        store_(db),
        name_(worker_name()),
        started_ms_(now_ms()),
        rotation_(kTroublesInARow, kFirstRestRetries * retry_ms(), kMaxRestMs) {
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
    // must not fire or starve them; the database's times stay wall-clock.
    int64_t next_poll = 0, next_expire = 0, next_purge = 0, next_heartbeat = 0;
    int64_t next_renew = steady_ms() + renew_every();
    int64_t stop_at = 0;
    for (;;) {
      drain_wake_pipe();
      reap();
      const int64_t now = steady_ms();
      const int signo = stop_signal.load();
      if (signo != 0 && stop_at == 0) {
        stop_at = now;
        log_line("korva-dispatch: " + status_line(true));
        notifier.stopping(status_line(true));
        // A render has not called anyone yet: it ends at once.
        for (Slot& slot : slots_)
          if (slot.pid > 0 && slot.rendering) end_call(slot, "was stopped with the worker");
      }
      if (stop_at != 0) {
        if (running() == 0) {
          collect_silences(true);
          return forget_rests();
        }
        if (now >= stop_at + options_.grace_s * 1000) signal_running(signo, SIGKILL, now, stop_at);
      } else {
        end_overlong_calls(now);
        if (now >= next_purge) {
          purge_old();
          next_purge = now + kPurgeEveryMs;
        }
        if (now >= next_expire) {
          hang_up_cancelled();
          if (const auto n = logged(store_.expire_leases(now_ms(), name_)); n && *n > 0)
            log_line("korva-dispatch: " + std::to_string(*n) +
                     " call(s) interrupted (lease ran out)");
          next_expire = now + kExpireEveryMs;
        }
        if (now >= next_heartbeat) {
          raise_heartbeats();
          next_heartbeat = now + kHeartbeatEveryMs;
        }
        collect_silences(false);
        // Outcomes kept while the database was away go in first; nothing
        // new is claimed before they are recorded.
        if (!record_pending()) {
          next_poll = now + kIdlePollMs;
        } else if (now >= next_poll || wanted_) {
          wanted_ = false;
          if (!fill_idle_modems()) next_poll = steady_ms() + kIdlePollMs;
        }
      }
      if (now >= next_renew) {
        renew_leases();
        next_renew = now + renew_every();
      }
      publish_modems();
      const int64_t beat_in = notifier.alive(status_line(stop_at != 0));
      int64_t wait = std::min(next_renew, stop_at ? now + 100 : next_poll) - steady_ms();
      if (beat_in >= 0) wait = std::min(wait, beat_in);
      wait = std::clamp<int64_t>(wait, 0, 1000);
      pollfd fd{wake_pipe[0], POLLIN, 0};
      poll(&fd, 1, static_cast<int>(wait));
    }
  }

  // A new alert was stored by this process: look at once.
  void wake() { wanted_ = true; }

  // What the worker does, in a line for the service manager's status.
  std::string status_line(bool stopping) const {
    const std::string calls = std::to_string(running()) + " call(s)";
    if (stopping) return "stopping, waiting for " + calls;
    return "serving " + std::to_string(slots_.size()) + " modem(s)" +
           (options_.http.address_port.empty() ? "" : ", HTTP on " + options_.http.address_port) + ", " + calls + " running";
  }

 private:
  int64_t renew_every() const { return std::max<int64_t>(options_.lease_s * 1000 / 3, 100); }
  int64_t retry_ms() const { return std::max<int64_t>(options_.retry_s * 1000, 100); }

  // The modems' states for /metrics and /-/ready.
  void publish_modems() const {
    std::map<std::string, ModemState> states;
    const int64_t now = steady_ms();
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

  // A failed step is logged and the worker goes on: the database may be
  // back at the next try.
  template <typename T>
  static Outcome<T> logged(Outcome<T> outcome) {
    if (!outcome) std::cerr << "korva-dispatch: " << outcome.error() << std::endl;
    return outcome;
  }

  // Claims a call for every idle modem; false when no call was due.
  // The modem idle the longest goes first, so that an alert's next call
  // tries another line than the one that just failed.
  bool fill_idle_modems() {
    std::vector<Slot*> idle;
    const int64_t now = steady_ms();
    bool any_usable = false;
    for (Slot& slot : slots_) {
      if (rotation_.back(slot.modem.device, now)) {
        log_line("korva-dispatch: modem " + slot.modem.device + " back in rotation");
        (void)logged(store_.rest_modem({name_, slot.modem.device, 0, ""}));
      }
      const bool usable = rotation_.usable(slot.modem.device, now);
      any_usable = any_usable || usable;
      if (slot.pid <= 0 && usable) idle.push_back(&slot);
    }
    // Said once each time it happens, loudly: alerts wait, none is spent.
    if (!any_usable && !none_usable_)
      std::cerr << "korva-dispatch: NO MODEM USABLE: every modem is out of rotation; alerts wait"
                   " and the modems are tried again when their rest ends"
                << std::endl;
    none_usable_ = !any_usable;
    std::stable_sort(idle.begin(), idle.end(),
                     [](const Slot* a, const Slot* b) { return a->last_start < b->last_start; });
    for (Slot* idle_slot : idle) {
      Slot& slot = *idle_slot;
      const auto claim =
          logged(store_.claim(name_, slot.modem.device, now_ms(), options_.lease_s * 1000,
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
    slot.started = steady_ms();
    slot.renewed_at = slot.started;
    slot.ending_at = 0;
    slot.ended_by.clear();
    slot.rendering = false;
    // The number is checked again: the database may have been written by
    // another program, or by an older one with other rules.
    if (!valid_number(claim.number)) {
      AttemptEnd end = unknown_end();
      end.ended_by = "not a telephone number; not dialled";
      slot.claim.reset();
      return finish(slot, claim, end, "");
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
    slot.started = steady_ms();
    metrics_.call_started();
  }

  // The call could not be made: it reached nobody.
  void give_up(Slot& slot, const std::string& why) {
    const Claim claim = *slot.claim;
    slot.pid = -1;
    slot.claim.reset();
    slot.rendering = false;
    finish(slot, claim, unknown_end(), why);
  }

  void reap() {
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
        } else if (stop_signal.load() != 0) {
          give_up(slot, "the worker stopped before the call");
        } else {
          start_call(slot);
        }
        wanted_ = true;
        continue;
      }
      AttemptEnd end = r > 0 ? read_outcome(slot.modem, status, now_ms()) : unknown_end();
      if (!slot.ended_by.empty()) end.ended_by = slot.ended_by;
      const Claim claim = *slot.claim;
      slot.pid = -1;
      slot.claim.reset();
      const KeyAction action = key_action(claim, end);
      finish(slot, claim, end, "");
      if (action.kind == KeyAction::Kind::silence) silence(claim, action.silence_minutes);
      wanted_ = true;
    }
  }

  void keep_pending(Slot& slot, const PendingOutcome& outcome) {
    slot.pending.push_back(outcome);
    if (const auto saved = write_journal(journal_path(slot.modem.dir), slot.pending); !saved)
      std::cerr << "korva-dispatch: " << saved.error() << " (the outcome is kept in memory)"
                << std::endl;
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

  void finish(Slot& slot, const Claim& claim, AttemptEnd end, const std::string& why) {
    if (!why.empty()) end.trouble = why;
    end.trouble = trouble_of(end);
    end.retry_ms = retry_ms();
    metrics_.call_ended(end);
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
    if (const auto rest = rotation_.ended(slot.modem.device, end.trouble.has_value(), steady_ms()))
      rest_modem(slot, *rest, *end.trouble);
  }

  // What the entry before star asks for, as the alert's call list maps it;
  // a pass to the next number is no acknowledgement.
  static KeyAction key_action(const Claim& claim, AttemptEnd& end) {
    if (!end.acknowledged || !end.marker) return KeyAction{};
    const auto entry = entry_of_marker(*end.marker);
    if (!entry) return KeyAction{};
    const KeyAction action = action_for_entry(claim.keys_json, *entry);
    if (action.kind == KeyAction::Kind::next) {
      end.acknowledged = false;
      end.next_at_once = true;
      end.ended_by = "passed on by the far end (" + *end.marker + ")";
    }
    return action;
  }

  // The acknowledgement stands whatever becomes of the silence.
  void silence(const Claim& claim, int64_t minutes) {
    const std::string about = "alert " + std::to_string(claim.alert_id);
    if (!options_.routing.alertmanager_url) {
      const std::string why = "no silence: no Alertmanager URL is configured";
      log_line("korva-dispatch: " + about + ": " + why);
      (void)logged(store_.note(claim.attempt_id, why));
      return;
    }
    SilenceRequest request{*options_.routing.alertmanager_url, claim.common_labels_json,
                           claim.alert_id, now_ms(), minutes};
    log_line("korva-dispatch: " + about + ": silencing its group for " + std::to_string(minutes) +
             " min");
    silences_.push_back(
        {claim.attempt_id, std::async(std::launch::async, create_silence, std::move(request))});
  }

  // With `all` it waits for those still under way (their time-outs are short).
  void collect_silences(bool all) {
    for (auto it = silences_.begin(); it != silences_.end();) {
      if (!all && it->made.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        ++it;
        continue;
      }
      const Outcome<std::string> made = it->made.get();
      if (made) {
        log_line("korva-dispatch: silence " + *made + " made for attempt " +
                 std::to_string(it->attempt_id));
      } else {
        std::cerr << "korva-dispatch: " << made.error() << std::endl;
        (void)logged(store_.note(it->attempt_id, made.error()));
      }
      it = silences_.erase(it);
    }
  }

  void raise_heartbeats() {
    if (options_.routing.heartbeats.empty()) return;
    const auto raised =
        logged(raise_overdue_heartbeats(store_.db(), options_.routing, now_ms(), started_ms_));
    if (!raised) return;
    for (const HeartbeatRaise& r : *raised) {
      if (r.alert_id != 0) {
        log_line("korva-dispatch: heartbeat " + r.name + " is overdue: alert " +
                 std::to_string(r.alert_id) + " raised");
        wanted_ = true;
      } else if (told_.insert(r.name).second) {
        std::cerr << "korva-dispatch: heartbeat " << r.name
                  << " is overdue but cannot be raised: " << r.problem << std::endl;
      }
    }
  }

  void rest_modem(const Slot& slot, int64_t rest_ms, const std::string& last) {
    const std::string reason =
        std::to_string(kTroublesInARow) + " runs in a row reached nobody, the last: " + last;
    log_line("korva-dispatch: modem " + slot.modem.device + " out of rotation for " +
             std::to_string(rest_ms / 1000) + " s: " + reason);
    (void)logged(store_.rest_modem({name_, slot.modem.device, now_ms() + rest_ms, reason}));
  }

  void purge_old() {
    if (options_.keep_days <= 0) return;
    const auto n = logged(store_.purge_finished(now_ms() - options_.keep_days * 86400 * 1000));
    if (n && *n > 0)
      log_line("korva-dispatch: removed " + std::to_string(*n) + " alert(s) finished more than " +
               std::to_string(options_.keep_days) + " days ago");
  }

  static AttemptEnd unknown_end() {
    AttemptEnd end;
    end.end_ms = now_ms();
    return end;
  }

  // The worker ends a call: SIGTERM to KORVA's process group (KORVA then
  // hangs up and writes its completion file), SIGKILL after the grace.
  void end_call(Slot& slot, const std::string& why) {
    if (slot.ending_at != 0) return;
    slot.ending_at = steady_ms();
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
    const int64_t until = now_ms() + options_.lease_s * 1000;
    const int64_t now = steady_ms();
    for (Slot& slot : slots_) {
      // A kept outcome's call stays this worker's: no other may take it up.
      for (const PendingOutcome& p : slot.pending) (void)store_.renew(p.attempt_id, until);
      if (slot.pid <= 0) continue;
      const auto held = logged(store_.renew(slot.claim->attempt_id, until));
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
    for (const Slot& slot : slots_)
      if (!rotation_.usable(slot.modem.device, steady_ms()))
        (void)logged(store_.rest_modem({name_, slot.modem.device, 0, ""}));
    return 0;
  }

  const ServeOptions& options_;
  Metrics& metrics_;
  AlertStore store_;
  std::string name_;
  int64_t started_ms_;  // wall clock: a heartbeat that never beat is timed from here
  Rotation rotation_;
  std::vector<PendingSilence> silences_;
  std::set<std::string> told_;  // heartbeats whose problem was logged
  bool none_usable_ = false;
  std::vector<Slot> slots_;
  uint64_t starts_ = 0;
  std::atomic<bool> wanted_{true};
};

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
  std::cerr << "korva-dispatch: " << why << std::endl;
  return 1;
}

}  // namespace

int serve(const ServeOptions& options) {
  ServiceNotifier notifier = ServiceNotifier::from_environment();
  if (const auto installed = install_signals(); !installed) return refuse(installed.error());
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
      const char byte = 1;
      [[maybe_unused]] auto n = write(wake_pipe[1], &byte, 1);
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
