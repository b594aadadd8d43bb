/*
 * Runs the worker's periodic chores from one loop. Each chore has its own steady-clock deadline,
 * which turn checks and then pushes forward, so a chore runs at most once per interval; all of
 * them run on the first turn because the deadlines start at 0. Silences are requested on async
 * threads, and their futures are collected on each turn: success is logged, and failure is noted
 * on the attempt that asked for it. Each store result goes through logged and is only reported
 * when it holds a value.
 */
#include "korva-dispatch/worker/housekeeping.h"

#include <chrono>
#include <utility>

#include "korva-dispatch/alertmanager/silence.h"
#include "korva-dispatch/base/log.h"
#include "korva-dispatch/store/heartbeat_store.h"

namespace dispatch {
namespace {

constexpr int64_t kExpireEveryMs = 1000;
constexpr int64_t kPurgeEveryMs = 3600 * 1000;
constexpr int64_t kHeartbeatEveryMs = 2000;

}  // namespace

Housekeeping::Housekeeping(const ServeOptions& options, AlertStore& store, const Clock& clock,
                           std::string worker, std::function<bool(const std::string&)> alive)
    : options_(options),
      store_(store),
      clock_(clock),
      worker_(std::move(worker)),
      alive_(std::move(alive)),
      started_ms_(clock.wall_ms()) {}

bool Housekeeping::turn() {
  bool wanted = false;
  const int64_t now = clock_.steady_ms();
  // Purge runs hourly, lease expiry every second and heartbeats every two seconds. Each next
  // deadline counts from this turn's now, not from the missed one, so a slow turn delays chores
  // rather than bunching them.
  if (now >= next_purge_) {
    purge_old();
    next_purge_ = now + kPurgeEveryMs;
  }
  if (now >= next_expire_) {
    expire_leases();
    next_expire_ = now + kExpireEveryMs;
  }
  if (now >= next_heartbeat_) {
    wanted = raise_heartbeats() || wanted;
    next_heartbeat_ = now + kHeartbeatEveryMs;
  }
  collect_silences(false);
  return wanted;
}

void Housekeeping::purge_old() {
  // With keep_days of 90, the cutoff is 90 * 86400 * 1000 = 7 776 000 000 ms before now; 0 or less
  // keeps everything.
  if (options_.keep_days <= 0) return;
  const auto n =
      logged(store_.purge_finished(clock_.wall_ms() - options_.keep_days * 86400 * 1000));
  if (n && *n > 0)
    log_line("korva-dispatch: removed " + std::to_string(*n) + " alert(s) finished more than " +
             std::to_string(options_.keep_days) + " days ago");
}

void Housekeeping::expire_leases() {
  const auto n = logged(store_.expire_leases(clock_.wall_ms(), worker_, alive_));
  if (n && *n > 0)
    log_line("korva-dispatch: " + std::to_string(*n) + " call(s) interrupted (lease ran out)");
}

bool Housekeeping::raise_heartbeats() {
  if (options_.routing.heartbeats.empty()) return false;
  const auto raised = logged(
      raise_overdue_heartbeats(store_.db(), options_.routing, clock_.wall_ms(), started_ms_));
  if (!raised) return false;
  bool wanted = false;
  for (const HeartbeatRaise& r : *raised) {
    if (r.alert_id != 0) {
      log_line("korva-dispatch: heartbeat " + r.name + " is overdue: alert " +
               std::to_string(r.alert_id) + " raised");
      wanted = true;
    } else if (told_.insert(r.name).second) {
      log_problem("korva-dispatch: heartbeat " + r.name +
                  " is overdue but cannot be raised: " + r.problem);
    }
  }
  return wanted;
}

// The acknowledgement stands whatever becomes of the silence.
void Housekeeping::silence(const Claim& claim, int64_t minutes) {
  const std::string about = "alert " + std::to_string(claim.alert_id);
  if (!options_.routing.alertmanager_url) {
    const std::string why = "no silence: no Alertmanager URL is configured";
    log_line("korva-dispatch: " + about + ": " + why);
    (void)logged(store_.note(claim.attempt_id, why));
    return;
  }
  SilenceRequest request{*options_.routing.alertmanager_url, claim.common_labels_json,
                         claim.alert_id, clock_.wall_ms(), minutes};
  log_line("korva-dispatch: " + about + ": silencing its group for " + std::to_string(minutes) +
           " min");
  silences_.push_back(
      {claim.attempt_id, std::async(std::launch::async, create_silence, std::move(request))});
}

void Housekeeping::collect_silences(bool all) {
  for (auto it = silences_.begin(); it != silences_.end();) {
    // Without all, a future still running is left for a later turn; with all, get blocks until it
    // is done.
    if (!all && it->made.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ++it;
      continue;
    }
    const Outcome<std::string> made = it->made.get();
    if (made) {
      log_line("korva-dispatch: silence " + *made + " made for attempt " +
               std::to_string(it->attempt_id));
    } else {
      log_problem("korva-dispatch: " + made.error());
      (void)logged(store_.note(it->attempt_id, made.error()));
    }
    it = silences_.erase(it);
  }
}

}  // namespace dispatch
