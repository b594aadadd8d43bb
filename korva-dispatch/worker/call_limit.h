#pragma once
// How long one KORVA run may take at most, worked out from the modem
// folder's parameters file, so that a run that takes longer is known to
// hang and can be ended.
#include <cstdint>
#include <string>

#include "korva-dispatch/base/outcome.h"

namespace dispatch {

// The longest run the parameters allow, in seconds:
//   bring-up and line release allowance       180
// + the call-progress wait (line 1)           call_timeout_s
// + per play of the message (line 4, plus 1):
//     the longest message (500 000 bytes at 4000 bytes a second)   125
//     three entry rounds of 20 s after it                            60
// A failure when the file cannot be read.
[[nodiscard]] Outcome<int64_t> longest_call_s(const std::string& params_path);

}  // namespace dispatch
