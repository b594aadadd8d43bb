#pragma once
#include <cstdint>
#include <string>

#include "platform/voice_family.h"

namespace korva {

constexpr uint8_t DLE = 0x10;
constexpr uint8_t ETX = 0x03;

// The voice command family, shared with korva-probe.
using Family = platform::Family;
using platform::family_sign;

// The serial link and the modem dialogue of one run.
struct ModemLink {
  std::string port_name;  // the device name as opened: a short one gets "COM" in front
  int read_timeout_s = 2;

  std::string response_line;  // the last line (without CR/LF) or DLE event
  int response_timeout_s = 15;
  bool hangup_detected = false;  // the far end has gone; stays so for the run

  Family family = Family::none;  // chosen by bring-up
  std::string vra_value;
  std::string vrn_value;
  std::string last_command;
  // The compression value sent: the configured one, with STANDARD sent as 131
  // in the "+" family. Empty until the first compression command.
  std::string compression;

  // Tracing is off around one wait of the recording flow, whatever the settings.
  bool trace_paused = false;

  // Bytes received by the current wait, to end a wait flooded without its line.
  int64_t wait_bytes = 0;
  bool wait_bounded = false;

  // What is running on the line, so that a stop can end it cleanly.
  bool transmit_running = false;
  bool tx_pair_open = false;  // the bytes sent so far end with the first DLE of a pair
  bool receive_running = false;
};

}  // namespace korva
