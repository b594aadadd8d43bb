#pragma once
// An alert that calls as a call list says: its numbers, rounds, gap, keys,
// redial, voice and name. The caller adds what is said.
#include "korva-dispatch/alert/alert.h"
#include "korva-dispatch/config/call_list.h"

namespace dispatch {

[[nodiscard]] NewAlert alert_for_list(const CallList& list);

}  // namespace dispatch
