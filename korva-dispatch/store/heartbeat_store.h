#pragma once
// Heartbeats in the database, shared by every worker and kept across restarts.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korva-dispatch/config/call_list.h"
#include "korva-dispatch/store/db.h"

namespace dispatch {

// Records a beat of `name` at `now_ms`.
[[nodiscard]] Outcome<void> record_beat(Db& db, const std::string& name, int64_t now_ms);

// What one look at a heartbeat did: the alert it raised, or why it could
// not raise one.
struct HeartbeatRaise {
  std::string name;
  int64_t alert_id = 0;  // 0 when not raised
  std::string problem;   // set when the heartbeat could not be raised
};

// Raises the alert of every heartbeat that is overdue: its timer runs from
// its last beat, or from `started_ms` (the worker's start) when it never
// beat, and it has not been raised since that beat. The check and the
// raise are one transaction, so that of several workers sharing the
// database one raises it.
[[nodiscard]] Outcome<std::vector<HeartbeatRaise>> raise_overdue_heartbeats(Db& db,
                                                                            const Routing& routing,
                                                                            int64_t now_ms,
                                                                            int64_t started_ms);

}  // namespace dispatch
