#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace platform {
class SerialPort;
class InterruptWatch;
}  // namespace platform

namespace probe {

enum class ReplyKind {
  ok,       // the final "OK"
  error,    // the final "ERROR"
  silent,   // not a byte within the time
  garbled,  // bytes, but no final result within the time (wrong speed, noise)
  stuck,    // the port did not take the command: CTS held low
  failed,   // the port failed
  stopped,  // an interrupt came
};

struct Reply {
  ReplyKind kind = ReplyKind::silent;
  std::vector<std::string> lines;  // the information lines, without echo and empty lines
  size_t bytes = 0;                // bytes received
};

// One AT command at a time over the serial port, each with a bounded wait.
class ModemExchange {
 public:
  ModemExchange(platform::SerialPort& port, platform::InterruptWatch& watch)
      : port_(port), watch_(watch) {}
  // Sends `command` (CR added) and reads for its final result; the whole
  // exchange takes at most `timeout_ms`.
  [[nodiscard]] Reply command(const std::string& command, int timeout_ms);

 private:
  platform::SerialPort& port_;
  platform::InterruptWatch& watch_;
};

}  // namespace probe
