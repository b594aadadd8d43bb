#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vmodem/command_line.h"
#include "vmodem/script.h"

namespace vmodem {

// One command line received in command mode.
struct CommandRecord {
  int64_t ms = 0;    // since the modem started
  std::string raw;   // every byte of the line, its CR included
  std::string text;  // from "AT" on, CR included; "" when the line held no "AT"
};

// What the host sent in one voice transmission.
struct Transmission {
  int64_t start_ms = 0, end_ms = -1;
  std::vector<uint8_t> bytes;  // raw, shielding kept, the closing DLE ETX included
  bool ended = false;          // the host closed it with DLE ETX
};

// What the modem sent in one voice reception.
struct Reception {
  int64_t start_ms = 0, end_ms = -1;
  std::vector<uint8_t> sent;  // bytes that went out on the line, before the closing DLE ETX
  int64_t event_offset = -1;  // where the end event's DLE stands in the stream; -1 none
  char end_code = 0;          // what the host ended it with: '!' or 0x03; 0 not ended
  // The stream up to the end event (all of `sent` when there was none).
  std::vector<uint8_t> before_event() const;
};

enum class Mode { command, transmit, receive };

struct ModemState : CommandSettings {
  Mode mode = Mode::command;
  int vanished = 0;  // times the pseudo-terminal was closed by the script
};

const char* mode_name(Mode m);

// A voice modem on a pseudo-terminal, run by its own thread. The link (for
// example <dir>/COM7) points at the terminal's device; the modem keeps the
// device open itself, so a host may close and reopen it at any time.
class VirtualModem {
 public:
  explicit VirtualModem(Script script = {});
  ~VirtualModem();
  VirtualModem(const VirtualModem&) = delete;
  VirtualModem& operator=(const VirtualModem&) = delete;

  // Creates the pseudo-terminal and the link and starts answering. A file
  // already at `link_path` is replaced only when it is a symbolic link.
  bool start(const std::string& link_path, std::string* error = nullptr);
  // Stops answering, closes the terminal and removes the link. Idempotent.
  void stop();

  std::string link_path() const;
  std::string device_path() const;  // the terminal device the link points at now

  std::vector<CommandRecord> commands() const;
  std::vector<CommandRecord> commands_since(size_t first) const;  // from the record `first` on
  std::vector<std::string> command_texts() const;                 // `text` of each record
  bool received(const std::string& substring) const;              // any command text containing it
  std::vector<Transmission> transmissions() const;
  std::vector<Reception> receptions() const;
  ModemState state() const;
  // Waits until a command text containing `substring` has come.
  bool wait_for_command(const std::string& substring, int timeout_ms) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The caller's data bytes as a reception with this stream would produce them,
// before shielding: `count` bytes of the pattern.
std::vector<uint8_t> caller_data(const CallerStream& stream, size_t count);

}  // namespace vmodem
