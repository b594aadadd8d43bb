#include "platform/posix/posix_serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/wake_wait.h"

namespace platform {

namespace {

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

PosixSerialPort::~PosixSerialPort() {
  if (fd_ >= 0) ::close(fd_);
}

std::string PosixSerialPort::device_path(const std::string& name) {
  if (name.rfind("COM", 0) == 0) {
    // A link beside the per-device files names the device of this run.
    if (file_exists(name)) return name;
    const std::string number = name.substr(3);
    if (all_digits(number) && number.size() < 9) {
      const long n = std::stol(number);
      if (n >= 1) return "/dev/ttyS" + std::to_string(n - 1);
    }
  }
  return "/dev/" + name;
}

bool PosixSerialPort::open(const std::string& device_name) {
  if (fd_ >= 0) close();
  const std::string path = device_path(device_name);
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // Exclusive use: TIOCEXCL keeps other users out, the lock also keeps out a
  // second run started as root, which TIOCEXCL does not bind.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  if (isatty(fd)) {
    if (ioctl(fd, TIOCEXCL) != 0) {
      ::close(fd);
      return false;
    }
    // A fresh port starts empty: stale replies must not answer a new command.
    tcflush(fd, TCIFLUSH);
  }
  fd_ = fd;
  pending_at_ = pending_end_ = 0;
  return true;
}

void PosixSerialPort::close() {
  if (fd_ < 0) return;
  if (isatty(fd_)) {
    // Let the output drain for up to 2 s; discard it only when it is stuck, so
    // that a close with CTS held low cannot stall for the driver's closing wait.
    const int64_t end = monotonic_ms() + 2000;
    bool drained = false;
    for (;;) {
      int pending = 0;
      if (ioctl(fd_, TIOCOUTQ, &pending) != 0 || pending <= 0) {
        drained = true;
        break;
      }
      if (monotonic_ms() >= end) break;
      poll(nullptr, 0, 10);
    }
    if (!drained) tcflush(fd_, TCOFLUSH);
    tcflush(fd_, TCIFLUSH);
    ioctl(fd_, TIOCNXCL);
  }
  ::close(fd_);
  fd_ = -1;
  pending_at_ = pending_end_ = 0;
}

ConfigureResult PosixSerialPort::configure(int speed_index) {
  ConfigureResult r;
  termios t{};
  if (fd_ < 0 || tcgetattr(fd_, &t) != 0) {
    r.get_ok = false;
    r.get_error = fd_ < 0 ? EBADF : errno;
  }
  const tcflag_t keep = t.c_cflag & (CSTOPB | HUPCL);
  cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | HUPCL);
  t.c_cflag |= CS8 | CLOCAL | CREAD | CRTSCTS | keep;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  const speed_t speed = speed_index == 1 ? B38400 : speed_index == 2 ? B115200 : B19200;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  if (fd_ < 0 || tcsetattr(fd_, TCSANOW, &t) != 0) {
    r.set_ok = false;
    r.set_error = fd_ < 0 ? EBADF : errno;
  }
  return r;
}

PosixSerialPort::PortWait PosixSerialPort::wait_port(short events, int timeout_ms) {
  pollfd p[2]{};
  p[0].fd = fd_;
  p[0].events = events;
  int n = 1;
  if (watch_ && watch_->wake_handle() >= 0 && !watch_->shielded()) {
    p[1].fd = watch_->wake_handle();
    p[1].events = POLLIN;
    n = 2;
  }
  const int r = poll(p, n, timeout_ms);
  if (r < 0) return errno == EINTR ? PortWait::timed_out : PortWait::failed;
  if (watch_ && watch_->wakes_waits()) return PortWait::woken;
  if (r == 0) return PortWait::timed_out;
  if (p[0].revents & events) return PortWait::ready;
  if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return PortWait::failed;
  return PortWait::timed_out;
}

// A failed port takes the rest of its time-out, so that no wait spins.
PortResult PosixSerialPort::failed_after_rest(int64_t end_ms, PortResult r, int error) {
  r.failed = true;
  r.error = error;
  if (end_ms - monotonic_ms() > 0 && wait_until(watch_, end_ms) == WaitEnd::woken) r.woken = true;
  return r;
}

size_t PosixSerialPort::take_pending(uint8_t* buf, size_t max) {
  const size_t n = std::min(max, pending_end_ - pending_at_);
  std::memcpy(buf, pending_ + pending_at_, n);
  pending_at_ += n;
  return n;
}

PortResult PosixSerialPort::read(uint8_t* buf, size_t max, int timeout_ms) {
  PortResult r;
  const int64_t end = monotonic_ms() + timeout_ms;
  if (fd_ < 0) {
    return failed_after_rest(end, r, EBADF);
  }
  if (pending_at_ < pending_end_) {
    r.count = take_pending(buf, max);
    return r;
  }
  for (;;) {
    const int64_t left = end - monotonic_ms();
    const PortWait w = wait_port(POLLIN, static_cast<int>(left > 0 ? left : 0));
    if (w == PortWait::woken) {
      r.woken = true;
      return r;
    }
    if (w == PortWait::ready) {
      const ssize_t n = ::read(fd_, pending_, sizeof pending_);
      if (n > 0) {
        pending_at_ = 0;
        pending_end_ = static_cast<size_t>(n);
        r.count = take_pending(buf, max);
        return r;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (left <= 0) return r;
        continue;
      }
      return failed_after_rest(end, r, n < 0 ? errno : EIO);
    }
    if (w == PortWait::failed) {
      return failed_after_rest(end, r, EIO);
    }
    if (left <= 0) return r;
  }
}

PortResult PosixSerialPort::write(const uint8_t* buf, size_t len, int timeout_ms) {
  PortResult r;
  if (fd_ < 0) {
    r.failed = true;
    r.error = EBADF;
    return r;
  }
  const int64_t end = monotonic_ms() + timeout_ms;
  while (r.count < len) {
    const ssize_t n = ::write(fd_, buf + r.count, len - r.count);
    if (n > 0) {
      r.count += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      // A device that has gone (hang-up, EIO) takes the rest of the time-out,
      // so that a flow writing to it cannot spin.
      return failed_after_rest(end, r, errno);
    }
    const int64_t left = end - monotonic_ms();
    if (left <= 0) return r;  // cut short by the time-out: no failure
    const PortWait w = wait_port(POLLOUT, static_cast<int>(left));
    if (w == PortWait::woken) {
      r.woken = true;
      return r;
    }
    if (w == PortWait::failed) {
      return failed_after_rest(end, r, EIO);
    }
  }
  return r;
}

std::unique_ptr<SerialPort> make_system_serial_port(InterruptWatch* watch) {
  return std::make_unique<PosixSerialPort>(watch);
}

}  // namespace platform
