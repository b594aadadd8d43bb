#include "korva-dispatch/store/heartbeat_store.h"

#include "korva-dispatch/config/list_alert.h"
#include "korva-dispatch/store/alert_store.h"

namespace dispatch {
namespace {

struct BeatState {
  std::optional<int64_t> last_beat_ms, raised_ms;
};

BeatState read_state(Db& db, const std::string& name, bool lock) {
  const std::string row_lock = lock && db.dialect() == Dialect::postgres ? " FOR UPDATE" : "";
  const Rows rows =
      db.query("SELECT last_beat_ms, raised_ms FROM heartbeats WHERE name = ?" + row_lock, {name});
  BeatState state;
  if (rows.empty()) return state;
  if (rows[0][0]) state.last_beat_ms = as_int(rows[0][0]);
  if (rows[0][1]) state.raised_ms = as_int(rows[0][1]);
  return state;
}

bool overdue(const BeatState& state, const Heartbeat& heartbeat, int64_t now_ms,
             int64_t started_ms) {
  // Raised once per missing beat: again only after a new beat runs out.
  if (state.raised_ms && (!state.last_beat_ms || *state.raised_ms >= *state.last_beat_ms))
    return false;
  return now_ms >= state.last_beat_ms.value_or(started_ms) + heartbeat.every_s * 1000;
}

NewAlert heartbeat_alert(const Heartbeat& heartbeat, const CallList& list) {
  NewAlert alert = alert_for_list(list);
  alert.say = heartbeat.say;
  if (!alert.list_name) alert.list_name = heartbeat.list;
  return alert;
}

// The alert id, or 0 when another worker raised it first or a beat came.
int64_t raise_one(Db& db, const Heartbeat& heartbeat, const CallList& list, int64_t now_ms,
                  int64_t started_ms) {
  Transaction tx(db);
  // The row exists to be locked; SQLite's write transaction is the lock there.
  db.query("INSERT INTO heartbeats (name) VALUES (?) ON CONFLICT (name) DO NOTHING",
           {heartbeat.name});
  if (!overdue(read_state(db, heartbeat.name, true), heartbeat, now_ms, started_ms)) {
    tx.commit();
    return 0;
  }
  const int64_t id = AlertStore(db).insert(heartbeat_alert(heartbeat, list), now_ms);
  db.query("UPDATE heartbeats SET raised_ms = ? WHERE name = ?", {now_ms, heartbeat.name});
  tx.commit();
  return id;
}

}  // namespace

Outcome<void> record_beat(Db& db, const std::string& name, int64_t now_ms) {
  return outcome_of([&]() -> Outcome<void> {
    // One statement, so that two workers beating at once cannot collide.
    db.query(
        "INSERT INTO heartbeats (name, last_beat_ms) VALUES (?, ?)"
        " ON CONFLICT (name) DO UPDATE SET last_beat_ms = excluded.last_beat_ms",
        {name, now_ms});
    return {};
  });
}

Outcome<std::vector<HeartbeatRaise>> raise_overdue_heartbeats(Db& db, const Routing& routing,
                                                              int64_t now_ms, int64_t started_ms) {
  return outcome_of([&] {
    std::vector<HeartbeatRaise> done;
    for (const Heartbeat& heartbeat : routing.heartbeats) {
      if (heartbeat.every_s <= 0) continue;
      // A plain read first: the write lock only when it looks overdue.
      if (!overdue(read_state(db, heartbeat.name, false), heartbeat, now_ms, started_ms)) continue;
      const auto list = routing.lists.find(heartbeat.list);
      if (list == routing.lists.end() || list->second.numbers.empty()) {
        done.push_back(
            {heartbeat.name, 0, "its call list '" + heartbeat.list + "' has no numbers"});
        continue;
      }
      if (const int64_t id = raise_one(db, heartbeat, list->second, now_ms, started_ms))
        done.push_back({heartbeat.name, id, ""});
    }
    return done;
  });
}

}  // namespace dispatch
