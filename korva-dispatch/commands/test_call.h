#pragma once
// A test call: one call through the normal path (stored, claimed by a
// worker, made by KORVA), and how it ended.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "korva-dispatch/store/db.h"

namespace dispatch {

inline constexpr const char* kTestCallSay =
    "This is a test call from korva-dispatch. Press star to acknowledge.";

struct TestCallWait {
  int64_t timeout_s = 600;  // then the alert is cancelled (its call hung up)
  int64_t poll_ms = 250;
};

// Stores a one-call alert to the first of `numbers_of_list` (one round) and
// waits for a worker to make it; writes one line on how it ended to `out`.
// 0 when the call was acknowledged, 1 otherwise (not acknowledged, no
// outcome in time, the database failing).
[[nodiscard]] int test_call(Db& db, const std::vector<std::string>& numbers_of_list,
                            const TestCallWait& wait, std::ostream& out);

}  // namespace dispatch
