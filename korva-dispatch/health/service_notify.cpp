#include "korva-dispatch/health/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "korva-dispatch/base/log.h"
#include "korva-dispatch/base/steady_time.h"

namespace dispatch {
namespace {

std::string take_env(const char* name) {
  const char* value = std::getenv(name);
  std::string taken = value ? value : "";
  unsetenv(name);
  return taken;
}

// A status is one line of the message.
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

}  // namespace

ServiceNotifier ServiceNotifier::from_environment() {
  ServiceNotifier n;
  n.socket_ = take_env("NOTIFY_SOCKET");
  const std::string usec = take_env("WATCHDOG_USEC");
  const std::string pid = take_env("WATCHDOG_PID");
  if (n.socket_.empty()) return n;
  // The watchdog may be meant for another process (the one that started us).
  const bool ours = pid.empty() || std::strtoll(pid.c_str(), nullptr, 10) == getpid();
  const long long micros = std::strtoll(usec.c_str(), nullptr, 10);
  if (ours && micros > 0) {
    // Half the manager's time-out, as it recommends, so that one late turn
    // of the loop is not yet a missed beat.
    n.beat_every_ms_ = std::max<int64_t>(micros / 2000, 1);
    n.next_beat_ms_ = steady_ms();
  }
  if (n.socket_.size() >= sizeof n.address_.sun_path ||
      (n.socket_[0] != '/' && n.socket_[0] != '@')) {
    log_problem("korva-dispatch: NOTIFY_SOCKET " + n.socket_ + " unusable");
    return n;
  }
  n.address_.sun_family = AF_UNIX;
  std::memcpy(n.address_.sun_path, n.socket_.data(), n.socket_.size());
  n.address_size_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n.socket_.size());
  if (n.socket_[0] == '@')
    n.address_.sun_path[0] = '\0';  // the abstract namespace: the name's length, no end byte
  else
    n.address_size_ += 1;
  // A manager that does not read must not stop the worker: what it refuses
  // is sent again on the loop's next turn.
  n.fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  return n;
}

ServiceNotifier::~ServiceNotifier() {
  if (fd_ >= 0) close(fd_);
}

ServiceNotifier::ServiceNotifier(ServiceNotifier&& other) noexcept
    : socket_(std::move(other.socket_)),
      address_(other.address_),
      address_size_(other.address_size_),
      fd_(other.fd_),
      beat_every_ms_(other.beat_every_ms_),
      next_beat_ms_(other.next_beat_ms_),
      status_(std::move(other.status_)),
      ready_owed_(other.ready_owed_),
      stopping_owed_(other.stopping_owed_),
      beat_owed_(other.beat_owed_),
      failure_logged_(other.failure_logged_) {
  other.fd_ = -1;
}

void ServiceNotifier::ready(const std::string& status) {
  ready_owed_ = true;
  tell(status, true);
}

void ServiceNotifier::stopping(const std::string& status) {
  stopping_owed_ = true;
  tell(status, true);
}

int64_t ServiceNotifier::alive(const std::string& status) {
  int64_t due_in = -1;
  if (beat_every_ms_ > 0) {
    const int64_t now = steady_ms();
    if (now >= next_beat_ms_) {
      beat_owed_ = true;
      next_beat_ms_ = now + beat_every_ms_;
    }
    due_in = next_beat_ms_ - now;
  }
  tell(status, false);
  return due_in;
}

void ServiceNotifier::tell(const std::string& status, bool with_status) {
  if (fd_ < 0) return;
  const std::string line = one_line(status);
  std::string message;
  if (ready_owed_) message += "READY=1\n";
  if (stopping_owed_) message += "STOPPING=1\n";
  if (beat_owed_) message += "WATCHDOG=1\n";
  if (with_status || line != status_) message += "STATUS=" + line + "\n";
  // What the manager did not take (its queue full) stays owed for next turn.
  if (message.empty() || !send(message)) return;
  ready_owed_ = stopping_owed_ = beat_owed_ = false;
  status_ = line;
}

bool ServiceNotifier::send(const std::string& text) {
  if (sendto(fd_, text.data(), text.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&address_), address_size_) >= 0)
    return true;
  if (!failure_logged_) {
    log_problem("korva-dispatch: cannot notify the service manager at " + socket_ + ": " +
                std::strerror(errno));
    failure_logged_ = true;
  }
  return false;
}

}  // namespace dispatch
