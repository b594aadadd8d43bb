#pragma once
// The record of a finished call, made in one place from everything the
// worker knows when the call is over.
#include <cstdint>
#include <optional>
#include <string>

#include "korva-dispatch/alert/alert.h"
#include "korva-dispatch/alert/key_action.h"
#include "korva-dispatch/alert/run_end.h"

namespace dispatch {

// What a KORVA run left: its exit code (128 + signal when a signal ended
// it) and the marker, when the completion file says the exchange file is final.
struct RunLeft {
  std::optional<int64_t> exit_code;
  std::optional<std::string> marker;
};

struct CallOver {
  int64_t end_ms = 0;
  std::optional<RunLeft> run;            // none: KORVA never ran, or its end is unknown
  std::optional<std::string> keys_json;  // the alert's: what an entry before star does
  std::string ended_by;                  // why the worker ended the call; "" it did not
  std::string trouble;                   // why the call could not be made; "" it could
  int64_t retry_ms = 0;  // when the call reached nobody, it is due again this much later
};

struct FinishedCall {
  AttemptEnd end;  // as it is recorded
  RunMeaning meaning;
  KeyAction action;  // what the entry before star asked for
};

[[nodiscard]] FinishedCall finished_call(const CallOver& over);

}  // namespace dispatch
