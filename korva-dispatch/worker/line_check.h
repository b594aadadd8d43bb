#pragma once
// A modem's line check: korva-probe's dialogue with the modem, run as a
// child of the worker while the modem is idle, so that a dead modem or port
// is found before an alert needs it.
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "korva-dispatch/base/outcome.h"
#include "korva-dispatch/config/modem_conf.h"

namespace dispatch {

// korva-probe says it takes under 20 s; one that has not ended by then hangs.
inline constexpr int64_t kLineCheckLimitMs = 40 * 1000;

// Starts `korva_probe` on the modem's device in its folder (where the device
// link and the parameters file are), as KORVA is started.
[[nodiscard]] Outcome<pid_t> start_line_check(const ModemConf& modem,
                                              const std::string& korva_probe);

// The check's log: korva-probe's report, kept beside KORVA's log.
[[nodiscard]] std::string line_check_log_path(const ModemConf& modem);

// Passed when the probe ended with 0; otherwise why it failed, in a line
// (the probe's own reason when its report gives one).
[[nodiscard]] Outcome<void> line_check_result(const ModemConf& modem, int wait_status);

}  // namespace dispatch
