#pragma once
#include "korva-probe/probe_options.h"
#include "korva-probe/probe_result.h"

namespace platform {
class SerialPort;
class InterruptWatch;
}  // namespace platform

namespace probe {

// Opens the port as KORVA does, asks the modem step by step, leaves it reset
// ("ATZ") with the port closed, and judges what it found. Every wait is
// bounded; an interrupt ends the dialogue at the next wait.
[[nodiscard]] ProbeResult run_probe(const ProbeOptions& options, platform::SerialPort& port,
                                    platform::InterruptWatch& watch);

}  // namespace probe
