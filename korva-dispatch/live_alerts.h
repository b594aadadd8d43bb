#pragma once
// How many alerts have not ended yet: the HTTP API's limit on new ones.
#include <cstdint>

#include "korva-dispatch/db.h"

namespace dispatch {

[[nodiscard]] Outcome<int64_t> count_live_alerts(Db& db);

}  // namespace dispatch
