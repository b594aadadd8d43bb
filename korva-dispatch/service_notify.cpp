#include "korva-dispatch/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iostream>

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
    n.beat_every_ = std::chrono::microseconds(micros / 2);
    n.next_beat_ = std::chrono::steady_clock::now();
  }
  n.fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // A manager that does not read must not stop the worker for long.
  const timeval limit{1, 0};
  if (n.fd_ >= 0) setsockopt(n.fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return n;
}

ServiceNotifier::~ServiceNotifier() {
  if (fd_ >= 0) close(fd_);
}

ServiceNotifier::ServiceNotifier(ServiceNotifier&& other) noexcept
    : socket_(std::move(other.socket_)),
      fd_(other.fd_),
      beat_every_(other.beat_every_),
      next_beat_(other.next_beat_),
      status_(std::move(other.status_)),
      failure_logged_(other.failure_logged_) {
  other.fd_ = -1;
}

void ServiceNotifier::ready(const std::string& status) {
  status_ = one_line(status);
  send("READY=1\nSTATUS=" + status_ + "\n");
}

void ServiceNotifier::stopping(const std::string& status) {
  status_ = one_line(status);
  send("STOPPING=1\nSTATUS=" + status_ + "\n");
}

int64_t ServiceNotifier::alive(const std::string& status) {
  std::string message;
  const std::string line = one_line(status);
  // A status the manager did not take (its queue full) goes again next turn.
  if (line != status_) message = "STATUS=" + line + "\n";
  int64_t due_in = -1;
  if (beat_every_.count() > 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_beat_) {
      message = "WATCHDOG=1\n" + message;
      next_beat_ = now + beat_every_;
    }
    due_in = std::chrono::ceil<std::chrono::milliseconds>(next_beat_ - now).count();
  }
  if (!message.empty() && send(message)) status_ = line;
  return due_in;
}

bool ServiceNotifier::send(const std::string& text) {
  if (fd_ < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_.size() >= sizeof addr.sun_path || (socket_[0] != '/' && socket_[0] != '@')) {
    if (!failure_logged_) std::cerr << "korva-dispatch: NOTIFY_SOCKET " << socket_ << " unusable\n";
    failure_logged_ = true;
    return false;
  }
  std::memcpy(addr.sun_path, socket_.data(), socket_.size());
  socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_.size());
  if (socket_[0] == '@') {
    addr.sun_path[0] = '\0';  // the abstract namespace: the name's length, no end byte
  } else {
    size += 1;
  }
  if (sendto(fd_, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
             size) >= 0)
    return true;
  if (!failure_logged_) {
    std::cerr << "korva-dispatch: cannot notify the service manager at " << socket_ << ": "
              << std::strerror(errno) << std::endl;
    failure_logged_ = true;
  }
  return false;
}

}  // namespace dispatch
