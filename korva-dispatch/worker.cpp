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
#include <iostream>
#include <memory>
#include <optional>

#include "korva-dispatch/alert_store.h"
#include "korva-dispatch/http_api.h"
#include "korva-dispatch/iso_time.h"
#include "korva-dispatch/schema.h"
#include "korva-dispatch/service_notify.h"

namespace dispatch {
namespace {

// How often an idle worker looks for due calls and expired leases.
constexpr int64_t kIdlePollMs = 200;
constexpr int64_t kExpireEveryMs = 1000;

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
  Worker(const ServeOptions& options, Db& db)
      : options_(options), store_(db), name_(worker_name()) {
    for (const ModemConf& m : options.modems) {
      Slot slot;
      slot.modem = m;
      slots_.push_back(slot);
    }
  }

  int run(ServiceNotifier& notifier) {
    int64_t next_poll = 0, next_expire = 0, next_renew = now_ms() + renew_every();
    int64_t stop_at = 0;
    for (;;) {
      drain_wake_pipe();
      reap();
      const int64_t now = now_ms();
      const int signo = stop_signal.load();
      if (signo != 0 && stop_at == 0) {
        stop_at = now;
        log_line("korva-dispatch: " + status_line(true));
        notifier.stopping(status_line(true));
      }
      if (stop_at != 0) {
        if (running() == 0) return 0;
        if (now >= stop_at + options_.grace_s * 1000) signal_running(signo, SIGKILL, now, stop_at);
      } else {
        if (now >= next_expire) {
          if (const auto n = logged(store_.expire_leases(now)); n && *n > 0)
            log_line("korva-dispatch: " + std::to_string(*n) +
                     " call(s) interrupted (lease ran out)");
          next_expire = now + kExpireEveryMs;
        }
        if (now >= next_poll || wanted_) {
          wanted_ = false;
          if (!fill_idle_modems()) next_poll = now_ms() + kIdlePollMs;
        }
      }
      if (now >= next_renew) {
        renew_leases();
        next_renew = now + renew_every();
      }
      const int64_t beat_in = notifier.alive(status_line(stop_at != 0));
      int64_t wait = std::min(next_renew, stop_at ? now + 100 : next_poll) - now_ms();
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
    for (Slot& slot : slots_)
      if (slot.pid <= 0) idle.push_back(&slot);
    std::stable_sort(idle.begin(), idle.end(),
                     [](const Slot* a, const Slot* b) { return a->last_start < b->last_start; });
    for (Slot* idle_slot : idle) {
      Slot& slot = *idle_slot;
      const auto claim =
          logged(store_.claim(name_, slot.modem.device, now_ms(), options_.lease_s * 1000));
      if (!claim || !*claim) return false;
      slot.last_start = ++starts_;
      start(slot, **claim);
    }
    return true;
  }

  void start(Slot& slot, const Claim& claim) {
    const auto prepared = prepare_call(slot.modem, claim, options_.programs);
    if (!prepared) {
      finish(slot, claim, AttemptEnd{now_ms(), std::nullopt, std::nullopt, false},
             prepared.error());
      return;
    }
    const auto pid = start_korva(slot.modem, claim, options_.programs);
    if (!pid) {
      finish(slot, claim, AttemptEnd{now_ms(), std::nullopt, std::nullopt, false}, pid.error());
      return;
    }
    slot.pid = *pid;
    slot.claim = claim;
    slot.signalled = false;
  }

  void reap() {
    for (Slot& slot : slots_) {
      if (slot.pid <= 0) continue;
      int status = 0;
      const pid_t r = waitpid(slot.pid, &status, WNOHANG);
      if (r == 0 || (r < 0 && errno == EINTR)) continue;
      const AttemptEnd end = r > 0 ? read_outcome(slot.modem, status, now_ms())
                                   : AttemptEnd{now_ms(), std::nullopt, std::nullopt, false};
      const Claim claim = *slot.claim;
      slot.pid = -1;
      slot.claim.reset();
      finish(slot, claim, end, "");
      wanted_ = true;
    }
  }

  void finish(const Slot& slot, const Claim& claim, const AttemptEnd& end, const std::string& why) {
    // A database that is briefly away must not lose the outcome of a call.
    for (int tries = 0; tries < 5; ++tries) {
      if (logged(store_.record(claim.attempt_id, end))) break;
      usleep(500 * 1000);
    }
    std::string line = "alert " + std::to_string(claim.alert_id) + " call " + claim.number +
                       " on " + slot.modem.device + ": " + end.marker.value_or("no marker") +
                       " exit " + (end.exit_code ? std::to_string(*end.exit_code) : "-");
    if (end.acknowledged) line += " (acknowledged)";
    if (!why.empty()) line += " (" + why + ")";
    log_line(line);
  }

  void renew_leases() {
    const int64_t until = now_ms() + options_.lease_s * 1000;
    for (const Slot& slot : slots_)
      if (slot.pid > 0) (void)logged(store_.renew(slot.claim->attempt_id, until));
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

  const ServeOptions& options_;
  AlertStore store_;
  std::string name_;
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
  Worker worker(options, **db);
  std::unique_ptr<HttpApi> http;
  if (!options.http.address_port.empty()) {
    auto started = HttpApi::start(options.http, options.db_url, options.programs, [&] {
      worker.wake();
      const char byte = 1;
      [[maybe_unused]] auto n = write(wake_pipe[1], &byte, 1);
    });
    if (!started) return refuse(started.error());
    http = std::move(*started);
  }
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
