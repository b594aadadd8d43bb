#pragma once
#include "platform/serial_port.h"

namespace platform {

class InterruptWatch;

// A serial device through termios, for Linux.
class PosixSerialPort final : public SerialPort {
 public:
  explicit PosixSerialPort(InterruptWatch* watch) : watch_(watch) {}
  ~PosixSerialPort() override;
  bool open(const std::string& device_name) override;
  void close() override;
  bool is_open() const override { return fd_ >= 0; }
  ConfigureResult configure(int speed_index) override;
  PortResult read(uint8_t* buf, size_t max, int timeout_ms) override;
  PortResult write(const uint8_t* buf, size_t len, int timeout_ms) override;

  // The path that `device_name` opens on this platform.
  static std::string device_path(const std::string& device_name);

 private:
  // How a wait on the port ended: `failed` is a port error or hang-up.
  enum class PortWait { ready, timed_out, woken, failed };
  // Waits for `events` on the port (and the stop wake-up) up to `timeout_ms`.
  [[nodiscard]] PortWait wait_port(short events, int timeout_ms);
  [[nodiscard]] PortResult failed_after_rest(int64_t end_ms, PortResult r, int error);
  // Hands out up to `max` bytes already taken from the device.
  size_t take_pending(uint8_t* buf, size_t max);

  InterruptWatch* watch_;
  int fd_ = -1;
  // Bytes already taken from the device: one system read serves many
  // single-byte reads of a reply or of a stream's tail.
  uint8_t pending_[4096];
  size_t pending_at_ = 0;
  size_t pending_end_ = 0;
};

}  // namespace platform
