#pragma once
// Heartbeats in the database, shared by every worker and kept across restarts.
#include <cstdint>
#include <optional>
#include <string>

#include "korva-dispatch/db.h"

namespace dispatch {

// Records a beat of `name` at `now_ms`.
[[nodiscard]] Outcome<void> record_beat(Db& db, const std::string& name, int64_t now_ms);

}  // namespace dispatch
