#pragma once
// Tells a service manager that started the worker how it is doing: ready,
// alive (the watchdog), stopping, and a one-line status. The manager names
// its socket in NOTIFY_SOCKET; without it every call does nothing.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <string>

namespace dispatch {

class ServiceNotifier {
 public:
  // Reads NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID and removes them from
  // the environment, so that the programs the worker starts never speak for it.
  [[nodiscard]] static ServiceNotifier from_environment();
  ServiceNotifier() = default;
  ~ServiceNotifier();
  ServiceNotifier(ServiceNotifier&& other) noexcept;
  ServiceNotifier& operator=(ServiceNotifier&&) = delete;
  ServiceNotifier(const ServiceNotifier&) = delete;
  ServiceNotifier& operator=(const ServiceNotifier&) = delete;

  void ready(const std::string& status);
  void stopping(const std::string& status);
  // Called on every turn of the worker's loop: sends the watchdog's beat when
  // it is due and the status when it changed. Returns the milliseconds until
  // the next beat is due (the loop must turn by then), or -1 without a watchdog.
  int64_t alive(const std::string& status);

 private:
  // Sends what is owed and the status (always, or only when it changed); the
  // status counts as told only when the manager took the message.
  void tell(const std::string& status, bool with_status);
  // Whether the manager took the message.
  bool send(const std::string& text);

  std::string socket_;  // a path, or "@name" in the abstract namespace
  sockaddr_un address_{};
  socklen_t address_size_ = 0;
  int fd_ = -1;  // -1: no usable manager, every call does nothing
  int64_t beat_every_ms_ = 0;  // zero: no watchdog
  int64_t next_beat_ms_ = 0;   // steady_ms()
  std::string status_;  // the status the manager last took
  bool ready_owed_ = false;
  bool stopping_owed_ = false;
  bool beat_owed_ = false;
  bool failure_logged_ = false;
};

}  // namespace dispatch
