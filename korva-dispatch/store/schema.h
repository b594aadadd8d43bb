#pragma once
#include "korva-dispatch/store/db.h"

namespace dispatch {

// The schema version this program writes.
constexpr int kSchemaVersion = 5;

// Creates the tables or brings an older schema up to kSchemaVersion, under a
// lock so that workers starting together do it once. A failure also for a
// database written by a newer program.
[[nodiscard]] Outcome<void> migrate(Db& db);

}  // namespace dispatch
