#pragma once
#include <windows.h>

#include <optional>
#include <string>

#include "platform/serial_port.h"

namespace platform {

class InterruptWatch;

// A serial device through the Windows communication calls: one handle, opened
// exclusively, no overlapped I/O.
class Win32SerialPort final : public SerialPort {
 public:
  explicit Win32SerialPort(InterruptWatch* watch) : watch_(watch) {}
  ~Win32SerialPort() override;
  bool open(const std::string& device_name) override;
  void close() override;
  bool is_open() const override { return handle_ != INVALID_HANDLE_VALUE; }
  ConfigureResult configure(int speed_index) override;
  bool restore_settings() override;
  PortResult read(uint8_t* buf, size_t max, int timeout_ms) override;
  PortResult write(const uint8_t* buf, size_t len, int timeout_ms) override;

  // The path that `device_name` opens: always through the device namespace,
  // since COM10 and above open no other way and a bare name may be a plain file.
  static std::string device_path(const std::string& device_name);
  // The line settings over what the port reported (or a zeroed record).
  static void force_line_settings(DCB& dcb, int speed_index);
  // A read that returns at once with what is there, and one that waits up to
  // `wait_ms` for a byte; both let a write take up to `write_ms`.
  static COMMTIMEOUTS polling_profile(DWORD write_ms);
  static COMMTIMEOUTS waiting_profile(DWORD wait_ms, DWORD write_ms);

 private:
  // Puts `profile` in force unless it already is; returns an errno-style code, 0 on success.
  int apply(const COMMTIMEOUTS& profile);
  void wait_rest(int64_t end_ms, PortResult& r);

  InterruptWatch* watch_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  COMMTIMEOUTS in_force_{};
  // What the port held before this program changed it.
  std::optional<DCB> found_state_;
  std::optional<COMMTIMEOUTS> found_timeouts_;
  bool known_ = false;  // `in_force_` is what the port holds
};

// An errno-style code for a system error, for the system error form of messages.
int errno_of(DWORD error);

}  // namespace platform
