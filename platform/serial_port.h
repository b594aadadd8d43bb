#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

struct PortResult {
  size_t count = 0;     // bytes read or written
  bool failed = false;  // the port was not usable or the call failed
  bool woken = false;   // a stop request cut the call short
  int error = 0;        // errno-style code of the failure
};

struct ConfigureResult {
  bool get_ok = true;
  int get_error = 0;
  bool set_ok = true;
  int set_error = 0;
};

// One serial device. Reads and writes wait at most the time given and wake
// early on a stop request.
class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // Opens the device named by the modem's device name (naming rules applied
  // by the implementation). Returns false when it cannot be opened.
  virtual bool open(const std::string& device_name) = 0;
  // Lets queued output drain (bounded), then closes.
  virtual void close() = 0;
  virtual bool is_open() const = 0;
  // 8 data bits, no parity, RTS/CTS; speed by index (0: 19200, 1: 38400, 2: 115200, other: 19200).
  virtual ConfigureResult configure(int speed_index) = 0;
  // Puts back the line settings the port had before `configure` (and, on
  // Windows, the time-outs it had when opened), so that a tool that only
  // looks at the modem leaves the port as it found it. False when they could
  // not be put back; a port that never changed them has nothing to do.
  virtual bool restore_settings() { return true; }
  // Reads up to `max` bytes, waiting at most `timeout_ms` for the first one.
  virtual PortResult read(uint8_t* buf, size_t max, int timeout_ms) = 0;
  // Writes until all bytes are taken or `timeout_ms` has passed.
  virtual PortResult write(const uint8_t* buf, size_t len, int timeout_ms) = 0;
};

class InterruptWatch;
// The serial port of this platform; its waits also wake on a stop request of `watch`.
std::unique_ptr<SerialPort> make_system_serial_port(InterruptWatch* watch);

}  // namespace platform
