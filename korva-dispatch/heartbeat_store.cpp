#include "korva-dispatch/heartbeat_store.h"

namespace dispatch {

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

}  // namespace dispatch
