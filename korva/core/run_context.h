#pragma once
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korva/core/call_state.h"
#include "korva/core/link_state.h"
#include "korva/core/run_config.h"
#include "korva/core/voice_buffer.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/serial_port.h"

namespace korva {

// Thrown at a port operation or pause once a stop was requested; the entry
// catches it and runs the interrupt path.
struct RunInterrupted {};

// Everything one run holds, passed by reference to every operation.
struct RunContext {
  RunContext(platform::Console& c, platform::Clock& k, platform::SerialPort& p,
             platform::InterruptWatch& w)
      : console(c), clock(k), port(p), watch(w) {}
  // With the voice storage of an earlier run, so that a caller making many
  // runs in one process does not pay for half a megabyte each time.
  RunContext(platform::Console& c, platform::Clock& k, platform::SerialPort& p,
             platform::InterruptWatch& w, std::vector<uint8_t>&& voice_storage)
      : voice(std::move(voice_storage)), console(c), clock(k), port(p), watch(w) {}

  RunConfig cfg;
  ModemLink link;
  VoiceBuffer voice;
  CallState call;
  bool recording_mode = false;  // the message is a greeting before a recording: no key stops it

  std::optional<std::string> second_arg;  // telephone number or "SPEAKER"
  std::FILE* exchange_out = nullptr;      // the exchange output stream, while open

  platform::Console& console;
  platform::Clock& clock;
  platform::SerialPort& port;
  platform::InterruptWatch& watch;

  bool stop_requested() const { return watch.stop_requested(); }
  // The modem dialogue is echoed to the console now.
  bool tracing() const { return cfg.trace && !link.trace_paused; }
  // The security code is still to be keyed: its message plays, and an entry
  // is checked against it.
  bool code_pending() const { return cfg.code_required && !call.code_accepted; }
};

// Ends the flow at once when a stop was requested (the entry runs the interrupt path).
void check_stop(RunContext& ctx);

}  // namespace korva
