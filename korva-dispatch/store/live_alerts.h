#pragma once
// How many alerts have not ended yet: the limit on new ones, over HTTP and
// on the command line.
#include <cstdint>
#include <string>

#include "korva-dispatch/store/db.h"

namespace dispatch {

[[nodiscard]] Outcome<int64_t> count_live_alerts(Db& db);

// Why a new alert was refused over `max` alerts not yet ended.
[[nodiscard]] std::string too_many_live_alerts(int64_t max);

}  // namespace dispatch
