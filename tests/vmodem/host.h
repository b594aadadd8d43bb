#pragma once
// A host on the modem's link, as a program on a serial port sees the modem.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace vmodem_test {

class Host {
 public:
  explicit Host(const std::string& path) { open(path); }
  ~Host() { close(); }

  bool open(const std::string& path) {
    close();
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0) tcflush(fd_, TCIFLUSH);
    return fd_ >= 0;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool is_open() const { return fd_ >= 0; }

  void send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else {
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, 1000) <= 0) return;
      }
    }
  }

  // One write that does not wait: the bytes the terminal took now.
  size_t offer(const std::string& bytes) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    return n > 0 ? static_cast<size_t>(n) : 0;
  }

  // Reads until `count` bytes came or `timeout_ms` passed.
  std::string read(size_t count, int timeout_ms) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buf[4096];
      const size_t want = std::min(sizeof buf, count - got.size());
      const ssize_t n = ::read(fd_, buf, want);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

  // Reads until the bytes read end with `tail`.
  std::string read_until(const std::string& tail, int timeout_ms) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got.size() < tail.size() || got.compare(got.size() - tail.size(), tail.size(), tail)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      const std::string b = read(1, static_cast<int>(left));
      if (b.empty()) break;
      got += b;
    }
    return got;
  }

  // Everything that arrives within `quiet_ms`.
  std::string drain(int quiet_ms) { return read(1 << 20, quiet_ms); }

  // Sends a line and returns exactly what came back, waiting `quiet_ms` after
  // the expected length so that extra bytes show too.
  std::string exchange(const std::string& line, size_t expected_size, int quiet_ms = 60) {
    send(line);
    std::string got = read(expected_size, 2000);
    return got + drain(quiet_ms);
  }

 private:
  int fd_ = -1;
};

}  // namespace vmodem_test
