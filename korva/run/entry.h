#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "korva/core/console_text.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/serial_port.h"

namespace korva {

// Runs KORVA with its arguments (without the program name) and returns the
// exit code. The interrupt watch must have been started by the caller.
// `voice_storage`, when given, is the run's voice buffer, lent for the run and
// given back at its end (for callers that make many runs in one process).
int korva_run(const std::vector<std::string>& args, platform::Console& console,
              platform::Clock& clock, platform::SerialPort& port, platform::InterruptWatch& watch,
              std::vector<uint8_t>* voice_storage = nullptr);

extern const char* const kUsageLine;
extern const char* const kPlatformWord;

}  // namespace korva
