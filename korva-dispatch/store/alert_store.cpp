#include "korva-dispatch/store/alert_store.h"

#include "korva-dispatch/base/iso_time.h"
#include "korva-dispatch/store/live_alerts.h"

namespace dispatch {
namespace {

// The advisory lock that new alerts are stored under on PostgreSQL (any
// fixed number that no other program on the database uses).
constexpr int64_t kSubmitLock = 0x6b6f7276'0001;

// On PostgreSQL a worker's session holds this advisory lock, keyed by the
// attempt, for as long as the call runs. A worker that stalls (stopped,
// paused, waiting on its disk) keeps its session, and so its calls, however
// late its renewals: another worker expires only the leases whose session is
// gone. A session that ends, with its process or host, releases them.
constexpr int kCallLockClass = 0x6b6f7276;
// The attempt's key within the class.
constexpr const char* kCallLockKey = "CAST(MOD(CAST(? AS BIGINT), 2147483647) AS INTEGER)";

// Held by this session: true when the lock `key` of the call-lock class is.
std::string held_here(const std::string& key) {
  return "EXISTS (SELECT 1 FROM pg_locks WHERE locktype = 'advisory' AND objsubid = 2"
         " AND pid = pg_backend_pid() AND classid = " +
         std::to_string(kCallLockClass) + " AND objid = " + key + ")";
}

// Row locks that other workers skip instead of waiting for; SQLite's write
// transaction already admits one writer at a time.
std::string locked(const Db& db) {
  return db.dialect() == Dialect::postgres ? " FOR UPDATE SKIP LOCKED" : "";
}
std::string for_update(const Db& db) {
  return db.dialect() == Dialect::postgres ? " FOR UPDATE" : "";
}

Value optional_text(const std::optional<std::string>& s) { return s ? Value{*s} : Value{}; }
Value optional_int(const std::optional<int64_t>& n) { return n ? Value{*n} : Value{}; }
Value text_of(AlertState state) { return Value{std::string(state_text(state))}; }

// The advisory lock class of a group's intake on PostgreSQL; the second key
// is a hash of the group (FNV-1a, 32 bits).
constexpr int64_t kGroupLockClass = 7361501;
int64_t group_lock_key(const std::string& list, const std::string& group_key) {
  uint32_t h = 2166136261u;
  for (const char c : list + '\0' + group_key) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return static_cast<int32_t>(h);
}

// The state column as written by this program; anything else is a fault.
AlertState stored_state(const std::optional<std::string>& cell, int64_t alert_id) {
  const std::string text = cell.value_or("");
  if (const auto state = state_from_text(text)) return *state;
  throw DbError("alert " + std::to_string(alert_id) + " has an unknown state '" + text + "'");
}

}  // namespace

// The lease clock's now, as SQL: the server's own clock on PostgreSQL (the
// time it runs the statement, not its transaction's start), else `now_ms`
// bound in its place among `params`.
std::string AlertStore::lease_now(std::vector<Value>& params, int64_t now_ms) const {
  if (clock_ == LeaseClock::database && db_.dialect() == Dialect::postgres)
    return "(EXTRACT(EPOCH FROM clock_timestamp()) * 1000)::bigint";
  params.emplace_back(now_ms);
  return "CAST(? AS BIGINT)";
}

Outcome<int64_t> AlertStore::submit(const NewAlert& alert, int64_t now_ms) {
  auto ids = submit_all({alert}, now_ms);
  if (!ids) return ids.failure();
  return ids->at(0);
}

Outcome<std::vector<int64_t>> AlertStore::submit_all(const std::vector<NewAlert>& alerts,
                                                     int64_t now_ms) {
  return outcome_of([&] {
    Transaction tx(db_);
    std::vector<int64_t> ids;
    for (const NewAlert& alert : alerts) ids.push_back(insert(alert, now_ms));
    tx.commit();
    return ids;
  });
}

Outcome<std::optional<std::vector<int64_t>>> AlertStore::submit_within(
    const std::vector<NewAlert>& alerts, int64_t now_ms, int64_t max_live) {
  return outcome_of([&] {
    Transaction tx(db_);
    // SQLite's write transaction already admits one writer at a time; on
    // PostgreSQL two transactions would each count the alerts before the
    // other's are in, so they take turns on one lock, held to the commit.
    if (db_.dialect() == Dialect::postgres)
      db_.query("SELECT pg_advisory_xact_lock(" + std::to_string(kSubmitLock) + ")");
    const auto live = count_live_alerts(db_);
    if (!live) throw DbError(live.error());
    std::optional<std::vector<int64_t>> ids;
    if (*live + static_cast<int64_t>(alerts.size()) > max_live) return ids;
    ids.emplace();
    for (const NewAlert& alert : alerts) ids->push_back(insert(alert, now_ms));
    tx.commit();
    return ids;
  });
}

int64_t AlertStore::insert(const NewAlert& alert, int64_t now_ms) {
  const Value message = alert.message ? Value{Blob{*alert.message}} : Value{};
  const Rows rows = db_.query(
      "INSERT INTO alerts (state, message, say, rounds, gap_s, created_ms, next_call, due_ms, busy,"
      " keys, group_key, list_name, common_labels, redial_after_s, voice, alert_count,"
      " say_resolved, until_acknowledged)"
      " VALUES (?, ?, ?, ?, ?, ?, 0, ?, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
      {text_of(AlertState::queued), message, optional_text(alert.say), alert.rounds, alert.gap_s,
       now_ms, now_ms, optional_text(alert.keys_json), optional_text(alert.group_key),
       optional_text(alert.list_name), optional_text(alert.common_labels_json),
       alert.redial_after_s, optional_text(alert.voice), alert.alert_count,
       optional_text(alert.say_resolved), int64_t{alert.until_acknowledged ? 1 : 0}});
  const int64_t id = as_int(rows.at(0).at(0));
  for (size_t i = 0; i < alert.calls.size(); ++i)
    db_.query("INSERT INTO alert_calls (alert_id, position, number) VALUES (?, ?, ?)",
              {id, static_cast<int64_t>(i), alert.calls[i]});
  return id;
}

Outcome<std::optional<Claim>> AlertStore::claim(const std::string& worker,
                                                const std::string& device, int64_t now_ms,
                                                int64_t lease_ms, bool with_say) {
  return outcome_of([&]() -> Outcome<std::optional<Claim>> {
    Transaction tx(db_);
    const Rows due = db_.query(
        "SELECT id, next_call, message, say, keys, common_labels, voice FROM alerts"
        " WHERE busy = 0 AND state IN (?, ?) AND due_ms <= ?" +
            std::string(with_say ? "" : " AND say IS NULL") + " ORDER BY due_ms, id LIMIT 1" +
            locked(db_),
        {text_of(AlertState::queued), text_of(AlertState::calling), now_ms});
    if (due.empty()) {
      tx.commit();
      return std::optional<Claim>{};
    }
    Claim claim;
    claim.alert_id = as_int(due[0][0]);
    const int64_t next_call = as_int(due[0][1]);
    claim.message = due[0][2];
    claim.say = due[0][3];
    claim.keys_json = due[0][4];
    claim.common_labels_json = due[0][5];
    claim.voice = due[0][6];
    const Rows count =
        db_.query("SELECT COUNT(*) FROM alert_calls WHERE alert_id = ?", {claim.alert_id});
    const int64_t numbers = as_int(count.at(0).at(0));
    if (numbers == 0) return Failure{"alert " + std::to_string(claim.alert_id) + " has no number"};
    const Rows number =
        db_.query("SELECT number FROM alert_calls WHERE alert_id = ? AND position = ?",
                  {claim.alert_id, next_call % numbers});
    claim.number = number.at(0).at(0).value_or("");
    std::vector<Value> params = {claim.alert_id, claim.number, device, worker, now_ms};
    const std::string lease_until = lease_now(params, now_ms) + " + ?";
    params.emplace_back(lease_ms);
    const Rows attempt = db_.query(
        "INSERT INTO attempts (alert_id, number, device, worker, start_ms, interrupted, lease_ms)"
        " VALUES (?, ?, ?, ?, ?, 0, " +
            lease_until + ") RETURNING id",
        params);
    claim.attempt_id = as_int(attempt.at(0).at(0));
    if (db_.dialect() == Dialect::postgres)
      db_.query(
          "SELECT pg_advisory_lock(" + std::to_string(kCallLockClass) + ", " + kCallLockKey + ")",
          {claim.attempt_id});
    db_.query("UPDATE alerts SET state = ?, busy = 1 WHERE id = ?",
              {text_of(AlertState::calling), claim.alert_id});
    tx.commit();
    return std::optional<Claim>{claim};
  });
}

Outcome<bool> AlertStore::renew(int64_t attempt_id, int64_t now_ms, int64_t lease_ms) {
  return outcome_of([&] {
    std::vector<Value> params;
    const std::string now = lease_now(params, now_ms);
    params.insert(params.end(), {lease_ms, attempt_id});
    db_.query("UPDATE attempts SET lease_ms = " + now + " + ? WHERE id = ? AND end_ms IS NULL",
              params);
    const bool held = db_.changes() == 1;
    // A new session after a lost connection takes the call's lock again.
    if (held && db_.dialect() == Dialect::postgres)
      db_.query("SELECT pg_advisory_lock(" + std::to_string(kCallLockClass) + ", " + kCallLockKey +
                    ") WHERE NOT " + held_here(kCallLockKey),
                {attempt_id, attempt_id});
    return held;
  });
}

Outcome<void> AlertStore::record(int64_t attempt_id, const AttemptEnd& end) {
  auto recorded = record_end(attempt_id, end);
  // The call is over and recorded: its lock goes (a lock left behind would
  // only take room in the server's lock table).
  if (recorded && db_.dialect() == Dialect::postgres)
    (void)outcome_of([&] {
      db_.query("SELECT pg_advisory_unlock(" + std::to_string(kCallLockClass) + ", " +
                    kCallLockKey + ") WHERE " + held_here(kCallLockKey),
                {attempt_id, attempt_id});
    });
  return recorded;
}

Outcome<void> AlertStore::record_end(int64_t attempt_id, const AttemptEnd& end) {
  return outcome_of([&] {
    Transaction tx(db_);
    db_.query(
        "UPDATE attempts SET end_ms = ?, marker = ?, exit_code = ?, reason = ?, lease_ms = NULL"
        " WHERE id = ? AND end_ms IS NULL",
        {end.end_ms, optional_text(end.marker), optional_int(end.exit_code),
         optional_text(end.trouble ? end.trouble : end.ended_by), attempt_id});
    const bool ours = db_.changes() == 1;
    const Rows attempt = db_.query("SELECT alert_id FROM attempts WHERE id = ?", {attempt_id});
    if (attempt.empty()) {
      tx.commit();
      return;
    }
    const int64_t alert_id = as_int(attempt[0][0]);
    if (!ours) {
      // The lease ran out while the call went on: the attempt stands as
      // interrupted and its retry owns the alert; only what the call ended
      // with is kept, and an acknowledgement still ends the alert.
      db_.query("UPDATE attempts SET marker = ?, exit_code = ?, reason = ? WHERE id = ?",
                {optional_text(end.marker), optional_int(end.exit_code),
                 optional_text(end.trouble ? end.trouble : end.ended_by), attempt_id});
      if (end.acknowledged)
        db_.query("UPDATE alerts SET state = ?, ended_ms = ? WHERE id = ?",
                  {text_of(AlertState::acknowledged), end.end_ms, alert_id});
      tx.commit();
      return;
    }
    if (end.trouble && !end.acknowledged) {
      // Nobody was called: the same number again after the back-off.
      db_.query("UPDATE alerts SET due_ms = ?, busy = 0 WHERE id = ?",
                {end.end_ms + end.retry_ms, alert_id});
      tx.commit();
      return;
    }
    const Rows alert = db_.query(
        "SELECT state, next_call, rounds, gap_s, redial_after_s, redialled_call FROM alerts"
        " WHERE id = ?" +
            for_update(db_),
        {alert_id});
    const AlertState state = stored_state(alert.at(0).at(0), alert_id);
    const int64_t this_call = as_int(alert[0][1]);
    const int64_t rounds = as_int(alert[0][2]), gap_s = as_int(alert[0][3]);
    const int64_t redial_after_s = as_int(alert[0][4]);
    // A number that did not answer is called once more, after the redial
    // time, before the next one.
    if (!end.acknowledged && end.marker == "$A$" && redial_after_s > 0 &&
        (!alert[0][5] || as_int(alert[0][5]) != this_call)) {
      db_.query("UPDATE alerts SET redialled_call = ?, due_ms = ?, busy = 0 WHERE id = ?",
                {this_call, end.end_ms + redial_after_s * 1000, alert_id});
      tx.commit();
      return;
    }
    const int64_t next_call = this_call + 1;
    const Rows count = db_.query("SELECT COUNT(*) FROM alert_calls WHERE alert_id = ?", {alert_id});
    const int64_t numbers = as_int(count.at(0).at(0));
    AlertState next_state = state;
    if (end.acknowledged)
      next_state = AlertState::acknowledged;
    else if (state == AlertState::calling && next_call >= rounds * numbers)
      next_state = AlertState::exhausted;
    const int64_t due_ms = end.end_ms + (end.next_at_once ? 0 : gap_s * 1000);
    // The time it ended: a group that fires again after an acknowledgement
    // is called again only `reack` later.
    const Value ended = next_state != state ? Value{end.end_ms} : Value{};
    db_.query(
        "UPDATE alerts SET state = ?, next_call = ?, due_ms = ?, busy = 0,"
        " ended_ms = COALESCE(?, ended_ms) WHERE id = ?",
        {text_of(next_state), next_call, due_ms, ended, alert_id});
    tx.commit();
  });
}

Outcome<void> AlertStore::note(int64_t attempt_id, const std::string& note) {
  return outcome_of([&] {
    const Rows rows = db_.query("SELECT reason FROM attempts WHERE id = ?", {attempt_id});
    if (rows.empty()) return;
    const std::string reason = rows[0][0] ? *rows[0][0] + "; " + note : note;
    db_.query("UPDATE attempts SET reason = ? WHERE id = ?", {reason, attempt_id});
  });
}

Outcome<int> AlertStore::expire_leases(int64_t now_ms, const std::string& except_worker,
                                       const std::function<bool(const std::string&)>& alive) {
  return outcome_of([&] {
    Transaction tx(db_);
    std::vector<Value> params;
    const std::string now = lease_now(params, now_ms);
    params.emplace_back(except_worker);
    std::string session_gone;
    if (db_.dialect() == Dialect::postgres)
      session_gone = " AND pg_try_advisory_xact_lock(" + std::to_string(kCallLockClass) +
                     ", CAST(MOD(id, 2147483647) AS INTEGER))";
    const Rows stale =
        db_.query("SELECT id, alert_id, worker FROM attempts WHERE lease_ms < " + now +
                      " AND end_ms IS NULL AND worker <> ?" + session_gone + locked(db_),
                  params);
    int expired = 0;
    for (const Row& row : stale) {
      if (alive && alive(row[2].value_or(""))) continue;
      ++expired;
      db_.query("UPDATE attempts SET end_ms = ?, interrupted = 1, lease_ms = NULL WHERE id = ?",
                {now_ms, as_int(row[0])});
      // The same number again, at once: the interrupted call does not count.
      db_.query("UPDATE alerts SET busy = 0, due_ms = ? WHERE id = ?", {now_ms, as_int(row[1])});
    }
    tx.commit();
    return expired;
  });
}

Outcome<CancelResult> AlertStore::cancel(int64_t alert_id, bool hang_up) {
  const int64_t now = now_ms();
  return outcome_of([&] {
    Transaction tx(db_);
    if (hang_up)
      db_.query("UPDATE alerts SET hang_up = 1 WHERE id = ? AND state IN (?, ?, ?)",
                {alert_id, text_of(AlertState::queued), text_of(AlertState::calling),
                 text_of(AlertState::cancelled)});
    db_.query("UPDATE alerts SET state = ?, ended_ms = ? WHERE id = ? AND state IN (?, ?)",
              {text_of(AlertState::cancelled), now, alert_id, text_of(AlertState::queued),
               text_of(AlertState::calling)});
    CancelResult result = CancelResult::cancelled;
    if (db_.changes() == 0) {
      const Rows rows = db_.query("SELECT state FROM alerts WHERE id = ?", {alert_id});
      if (rows.empty())
        result = CancelResult::not_found;
      else
        result = stored_state(rows[0][0], alert_id) == AlertState::cancelled
                     ? CancelResult::already_cancelled
                     : CancelResult::already_ended;
    }
    tx.commit();
    return result;
  });
}

void AlertStore::load_details(AlertView& view) {
  for (const Row& row :
       db_.query("SELECT number FROM alert_calls WHERE alert_id = ? ORDER BY position", {view.id}))
    view.calls.push_back(row[0].value_or(""));
  for (const Row& row :
       db_.query("SELECT number, device, start_ms, end_ms, marker, exit_code, interrupted, reason"
                 " FROM attempts"
                 " WHERE alert_id = ? ORDER BY id",
                 {view.id})) {
    AttemptView a;
    a.number = row[0].value_or("");
    a.device = row[1].value_or("");
    a.start_ms = as_int(row[2]);
    if (row[3]) a.end_ms = as_int(row[3]);
    a.marker = row[4];
    if (row[5]) a.exit_code = as_int(row[5]);
    a.interrupted = as_int(row[6]) != 0;
    a.reason = row[7];
    view.attempts.push_back(std::move(a));
  }
}

namespace {
constexpr const char* kAlertColumns =
    "SELECT id, state, say IS NOT NULL, rounds, gap_s, created_ms, group_key, list_name"
    " FROM alerts";

AlertView alert_from(const Row& row) {
  AlertView v;
  v.id = as_int(row[0]);
  v.state = stored_state(row[1], v.id);
  const std::string say = row[2].value_or("0");
  v.say = say == "1" || say == "t" || say == "true";
  v.rounds = as_int(row[3]);
  v.gap_s = as_int(row[4]);
  v.created_ms = as_int(row[5]);
  v.group_key = row[6];
  v.list_name = row[7];
  return v;
}
}  // namespace

Outcome<std::optional<AlertView>> AlertStore::load(int64_t alert_id) {
  return outcome_of([&] {
    const Rows rows = db_.query(std::string(kAlertColumns) + " WHERE id = ?", {alert_id});
    std::optional<AlertView> view;
    if (rows.empty()) return view;
    view = alert_from(rows[0]);
    load_details(*view);
    return view;
  });
}

Outcome<std::vector<AlertView>> AlertStore::load_all() {
  return outcome_of([&] {
    std::vector<AlertView> all;
    for (const Row& row : db_.query(std::string(kAlertColumns) + " ORDER BY id"))
      all.push_back(alert_from(row));
    for (AlertView& view : all) load_details(view);
    return all;
  });
}

Outcome<int> AlertStore::purge_finished(int64_t before_ms) {
  return outcome_of([&] {
    Transaction tx(db_);
    const Rows old = db_.query(
        "SELECT id FROM alerts WHERE state IN (?, ?, ?, ?) AND busy = 0 AND created_ms < ?"
        " AND NOT EXISTS (SELECT 1 FROM attempts WHERE attempts.alert_id = alerts.id"
        " AND (end_ms IS NULL OR end_ms >= ?))" +
            locked(db_),
        {text_of(AlertState::acknowledged), text_of(AlertState::exhausted),
         text_of(AlertState::cancelled), text_of(AlertState::resolved), before_ms, before_ms});
    for (const Row& row : old) {
      const int64_t id = as_int(row[0]);
      db_.query("DELETE FROM attempts WHERE alert_id = ?", {id});
      db_.query("DELETE FROM alert_calls WHERE alert_id = ?", {id});
      db_.query("DELETE FROM alerts WHERE id = ?", {id});
    }
    tx.commit();
    return static_cast<int>(old.size());
  });
}

Outcome<std::vector<int64_t>> AlertStore::to_hang_up(const std::string& worker) {
  return outcome_of([&] {
    std::vector<int64_t> ids;
    for (const Row& row :
         db_.query("SELECT attempts.id FROM attempts JOIN alerts ON alerts.id = attempts.alert_id"
                   " WHERE attempts.worker = ? AND attempts.end_ms IS NULL AND alerts.hang_up = 1",
                   {worker}))
      ids.push_back(as_int(row[0]));
    return ids;
  });
}

Outcome<void> AlertStore::rest_modem(const ModemRest& rest) {
  return outcome_of([&] {
    if (rest.until_ms == 0) {
      db_.query("DELETE FROM modem_rest WHERE worker = ? AND device = ?",
                {rest.worker, rest.device});
      return;
    }
    db_.query(
        "INSERT INTO modem_rest (worker, device, until_ms, reason) VALUES (?, ?, ?, ?)"
        " ON CONFLICT (worker, device) DO UPDATE SET until_ms = excluded.until_ms,"
        " reason = excluded.reason",
        {rest.worker, rest.device, rest.until_ms, rest.reason});
  });
}

Outcome<std::vector<ModemRest>> AlertStore::resting_modems() {
  return outcome_of([&] {
    std::vector<ModemRest> list;
    for (const Row& row : db_.query(
             "SELECT worker, device, until_ms, reason FROM modem_rest ORDER BY worker, device"))
      list.push_back(
          {row[0].value_or(""), row[1].value_or(""), as_int(row[2]), row[3].value_or("")});
    return list;
  });
}

Outcome<GroupResult> AlertStore::take_group(const GroupChange& change, int64_t now_ms) {
  return outcome_of([&]() -> Outcome<GroupResult> {
    const NewAlert& group = change.alert;
    if (!group.group_key) return Failure{"a group's alert without its group key"};
    const std::string& key = *group.group_key;
    const std::string list = group.list_name.value_or("");
    Transaction tx(db_);
    // SQLite's write transaction admits one writer at a time already; on
    // PostgreSQL two workers taking the same group wait for each other here,
    // so that neither starts a second chain.
    if (db_.dialect() == Dialect::postgres)
      db_.query("SELECT pg_advisory_xact_lock(?, ?)", {kGroupLockClass, group_lock_key(list, key)});
    // A group is the same group for the same call list only: one receiver may
    // send it to two lists.
    const Rows last = db_.query(
        "SELECT id, state, ended_ms, until_acknowledged FROM alerts"
        " WHERE group_key = ? AND COALESCE(list_name, '') = ? ORDER BY id DESC LIMIT 1" +
            for_update(db_),
        {key, list});
    GroupResult result;
    std::optional<AlertState> state;
    if (!last.empty()) {
      result.alert_id = as_int(last[0][0]);
      state = stored_state(last[0][1], *result.alert_id);
    }
    const bool live = state == AlertState::queued || state == AlertState::calling;
    if (!change.firing) {
      if (!live) {
        result.action = GroupAction::nothing;
      } else if (as_int(last[0][3]) != 0) {
        // Its later calls say that the problem went away, until someone
        // acknowledges.
        db_.query(
            "UPDATE alerts SET say = COALESCE(?, say), say_resolved = ?, alert_count = 0"
            " WHERE id = ?",
            {optional_text(group.say_resolved), optional_text(group.say_resolved),
             *result.alert_id});
        result.action = GroupAction::calls_on;
      } else {
        // A call in progress ends as it ends; none follows.
        db_.query("UPDATE alerts SET state = ?, ended_ms = ?, alert_count = 0 WHERE id = ?",
                  {text_of(AlertState::resolved), now_ms, *result.alert_id});
        result.action = GroupAction::resolved;
      }
    } else if (live) {
      db_.query(
          "UPDATE alerts SET say = COALESCE(?, say), say_resolved = ?, alert_count = ?,"
          " common_labels = ? WHERE id = ?",
          {optional_text(group.say), optional_text(group.say_resolved), group.alert_count,
           optional_text(group.common_labels_json), *result.alert_id});
      result.action = GroupAction::updated;
    } else if ((state == AlertState::acknowledged || state == AlertState::cancelled) &&
               last[0][2] && now_ms < as_int(last[0][2]) + change.reack_s * 1000) {
      // Someone took it on (or cancelled it) a moment ago: Alertmanager's
      // re-sends of the same group are no reason to call again yet.
      result.action = GroupAction::absorbed;
    } else {
      // The same turn as submit_within's, so that the limit holds for both.
      if (db_.dialect() == Dialect::postgres)
        db_.query("SELECT pg_advisory_xact_lock(" + std::to_string(kSubmitLock) + ")");
      const auto live_alerts = count_live_alerts(db_);
      if (!live_alerts) return live_alerts.failure();
      if (*live_alerts + 1 > change.max_live_alerts) {
        result.action = GroupAction::too_many;
        result.alert_id.reset();
      } else {
        result.alert_id = insert(change.alert, now_ms);
        result.action = GroupAction::created;
      }
    }
    tx.commit();
    return result;
  });
}

}  // namespace dispatch
