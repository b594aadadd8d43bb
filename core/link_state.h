#pragma once
#include <cstdint>
#include <string>

constexpr uint8_t DLE = 0x10;
constexpr uint8_t ETX = 0x03;

// The serial link and the modem dialogue of one run.
struct ModemLink {
  std::string io_buffer;    // the text of the next command (or DLE pair) to send
  uint8_t io_byte = 0;      // the byte of the last single-byte read
  uint32_t bytes_read = 0;  // 0 or 1 after a single-byte read
  uint32_t bytes_written = 0;
  int read_timeout_s = 2;

  std::string response_line;  // the last line (without CR/LF) or DLE event
  int response_timed_out = 0;
  int response_timeout_s = 15;
  int hangup_detected = 0;
  int call_progress = 0;

  std::string dialect;  // "+" or "#"; empty until bring-up chooses
  std::string vra_value;
  std::string vrn_value;
  std::string last_command;

  // Bytes received by the current wait, to end a wait flooded without its line.
  int64_t wait_bytes = 0;
  bool wait_bounded = false;

  // What is running on the line, so that a stop can end it cleanly.
  bool transmit_running = false;
  bool tx_pair_open = false;  // the bytes sent so far end with the first DLE of a pair
  bool receive_running = false;
};
