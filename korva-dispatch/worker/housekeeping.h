#pragma once
// The worker's chores beside its calls: calls whose lease another worker
// let run out, finished alerts past their keep, overdue heartbeats, and the
// silences the far end's keys ask for. Each runs on its own timer of the
// clock it is given.
#include <cstdint>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "korva-dispatch/alert/alert.h"
#include "korva-dispatch/base/clock.h"
#include "korva-dispatch/config/serve_options.h"
#include "korva-dispatch/store/alert_store.h"

namespace dispatch {

class Housekeeping {
 public:
  // `worker` names this worker's calls (left alone by the lease check);
  // `alive` says whether another worker of this host still runs. Everything
  // given must outlive this.
  Housekeeping(const ServeOptions& options, AlertStore& store, const Clock& clock,
               std::string worker, std::function<bool(const std::string&)> alive);

  // Runs the chores that are due; true when an alert may have become due
  // (the worker then looks for calls at once).
  [[nodiscard]] bool turn();
  // Asks Alertmanager, off the loop, to silence the group of the claim's alert.
  void silence(const Claim& claim, int64_t minutes);
  // Takes in the silences made; with `all` it waits for those still under
  // way (their time-outs are short).
  void collect_silences(bool all);

 private:
  void purge_old();
  void expire_leases();
  [[nodiscard]] bool raise_heartbeats();

  // A silence a key asked for, made off the loop; its failure is noted on
  // the attempt that asked for it.
  struct PendingSilence {
    int64_t attempt_id = 0;
    std::future<Outcome<std::string>> made;
  };

  const ServeOptions& options_;
  AlertStore& store_;
  const Clock& clock_;
  std::string worker_;
  std::function<bool(const std::string&)> alive_;
  int64_t started_ms_;  // wall clock: a heartbeat that never beat is timed from here
  int64_t next_purge_ = 0, next_expire_ = 0, next_heartbeat_ = 0;  // clock_.steady_ms()
  std::vector<PendingSilence> silences_;
  std::set<std::string> told_;  // heartbeats whose problem was logged
};

}  // namespace dispatch
