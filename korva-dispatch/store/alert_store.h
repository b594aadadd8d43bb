#pragma once
// The alerts, their numbers and their call attempts in the database: every
// step of an alert's life is one transaction here.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korva-dispatch/alert/alert.h"
#include "korva-dispatch/store/db.h"

namespace dispatch {

// A notification of an Alertmanager group, as the store applies it.
struct GroupChange {
  bool firing = false;  // else resolved
  // With group_key set: the alert a firing group starts; its texts and count
  // update a live one.
  NewAlert alert;
  int64_t reack_s = 0;          // after an acknowledgement no new chain before this
  int64_t max_live_alerts = 0;  // a new chain beyond this many live alerts is refused
};

enum class GroupAction {
  created,   // a new chain
  updated,   // the live alert took the new text and count
  absorbed,  // fired again within reack of an acknowledgement: no call
  resolved,  // the live alert ended as resolved
  calls_on,  // resolved, but its list calls on until acknowledged
  nothing,   // resolved with no live alert
  too_many,  // a new chain would exceed max_live_alerts; nothing stored
};

struct GroupResult {
  GroupAction action = GroupAction::nothing;
  std::optional<int64_t> alert_id;
};

enum class CancelResult { cancelled, already_cancelled, already_ended, not_found };

// Whose clock sets and judges the leases. Workers on several hosts share a
// PostgreSQL server whose clock alone they all agree on: a host whose clock
// runs ahead must not find another's lease expired early. SQLite serves
// the workers of one host, on the callers' clock. `caller` also puts
// PostgreSQL's leases on the times passed in (a test that steps through
// time).
enum class LeaseClock { database, caller };

class AlertStore {
 public:
  explicit AlertStore(Db& db, LeaseClock clock = LeaseClock::database) : db_(db), clock_(clock) {}

  [[nodiscard]] Outcome<int64_t> submit(const NewAlert& alert, int64_t now_ms);
  // All or none, in one transaction.
  [[nodiscard]] Outcome<std::vector<int64_t>> submit_all(const std::vector<NewAlert>& alerts,
                                                         int64_t now_ms);
  // All or none, unless that makes more than `max_live` alerts not yet
  // ended (queued or calling): then none, and nothing is returned. Counting
  // and storing are one step for every process on the database.
  [[nodiscard]] Outcome<std::optional<std::vector<int64_t>>> submit_within(
      const std::vector<NewAlert>& alerts, int64_t now_ms, int64_t max_live);
  // One live alert per group, in one transaction that concurrent requests
  // for the same group (from any worker) pass one at a time.
  [[nodiscard]] Outcome<GroupResult> take_group(const GroupChange& change, int64_t now_ms);
  // Takes the next call that is due for `device`, under a lease until
  // now + lease (now of the lease clock); nothing when no call is due. Without `with_say` only
  // alerts with a message file are taken.
  [[nodiscard]] Outcome<std::optional<Claim>> claim(const std::string& worker,
                                                    const std::string& device, int64_t now_ms,
                                                    int64_t lease_ms, bool with_say = true);
  // False when the call is no longer this lease's: another worker found it
  // expired and made it again.
  [[nodiscard]] Outcome<bool> renew(int64_t attempt_id, int64_t now_ms, int64_t lease_ms);
  // Records how a call ended and moves its alert on.
  [[nodiscard]] Outcome<void> record(int64_t attempt_id, const AttemptEnd& end);
  // Adds `note` to an ended attempt's reason (what followed the call).
  [[nodiscard]] Outcome<void> note(int64_t attempt_id, const std::string& note);
  // Calls whose worker let the lease run out (by the lease clock; `now_ms`
  // is still the interrupted attempt's end) and, on PostgreSQL, whose
  // worker's session is gone too, are recorded as interrupted and
  // made due again; returns how many. The calls of `except_worker` are left
  // alone: a worker knows its own calls still run, however late its renewal.
  // Nor those of a worker `alive` says still runs (a stalled one on this host).
  [[nodiscard]] Outcome<int> expire_leases(
      int64_t now_ms, const std::string& except_worker = "",
      const std::function<bool(const std::string& worker)>& alive = {});
  // With `hang_up` the worker running its call ends it too.
  // Removes the alerts that ended (acknowledged, exhausted, cancelled) and
  // had no call since `before_ms`, with their numbers and attempts; returns
  // how many.
  [[nodiscard]] Outcome<int> purge_finished(int64_t before_ms);
  [[nodiscard]] Outcome<CancelResult> cancel(int64_t alert_id, bool hang_up = false);
  // The running calls of `worker` whose alert was cancelled with hang_up.
  [[nodiscard]] Outcome<std::vector<int64_t>> to_hang_up(const std::string& worker);
  // Nothing when there is no such alert.
  [[nodiscard]] Outcome<std::optional<AlertView>> load(int64_t alert_id);
  [[nodiscard]] Outcome<std::vector<AlertView>> load_all();
  // Modems out of rotation, as their workers reported them; `rest` with
  // until_ms 0 puts one back.
  [[nodiscard]] Outcome<void> rest_modem(const ModemRest& rest);
  [[nodiscard]] Outcome<std::vector<ModemRest>> resting_modems();

  // Stores one alert inside the caller's transaction; throws DbError.
  int64_t insert(const NewAlert& alert, int64_t now_ms);
  Db& db() { return db_; }

 private:
  Outcome<void> record_end(int64_t attempt_id, const AttemptEnd& end);
  void load_details(AlertView& view);
  std::string lease_now(std::vector<Value>& params, int64_t now_ms) const;
  Db& db_;
  LeaseClock clock_;
};

}  // namespace dispatch
