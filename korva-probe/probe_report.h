#pragma once
#include <string>

#include "korva-probe/probe_result.h"

namespace probe {

// The findings for a person: one step after the other, each with its outcome
// and fix, then the problems; the verdict (or the reason) is the last line.
[[nodiscard]] std::string text_report(const ProbeResult& result);

// The same findings as one JSON object, for a controlling application.
[[nodiscard]] std::string json_report(const ProbeResult& result);

// The exit code of a probe: 0 the modem can run KORVA, 1 it cannot, 98 interrupted.
[[nodiscard]] int exit_code_of(const ProbeResult& result);

}  // namespace probe
