#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vmodem/modem_engine.h"
#include "vmodem/script.h"

namespace vmodem {

// The modem engine on a pseudo-terminal and the wall clock, run by its own
// thread. The link (for example <dir>/COM7) points at the terminal's device;
// the modem keeps the device open itself, so a host may close and reopen it at
// any time.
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
