#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/interrupt.h"

namespace platform {

InterruptWatch::InterruptWatch() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read_ = fds[0];
    wake_write_ = fds[1];
  }
}

// Once started, the watcher thread runs for the life of the process and the
// descriptors stay open; a watch that never started gives its pipe back.
InterruptWatch::~InterruptWatch() {
  if (started_) return;
  if (wake_read_ >= 0) ::close(wake_read_);
  if (wake_write_ >= 0) ::close(wake_write_);
}

void InterruptWatch::request_stop() {
  bool expected = false;
  if (!stop_.compare_exchange_strong(expected, true)) return;  // later requests are ignored
  if (wake_write_ >= 0) {
    const char b = 1;
    [[maybe_unused]] ssize_t w = ::write(wake_write_, &b, 1);
  }
}

void InterruptWatch::on_signal() {
  if (!held_.load()) {
    // Nothing is held yet: end the process here, touching no file.
    [[maybe_unused]] ssize_t w = ::write(1, early_line_.data(), early_line_.size());
    _exit(early_code_);
  }
  request_stop();
}

void InterruptWatch::start(std::string early_line, int early_code) {
  if (started_) return;
  started_ = true;
  early_line_ = std::move(early_line);
  early_code_ = early_code;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([this, set] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) == 0) on_signal();
    }
  }).detach();
}

void ignore_broken_pipe() { signal(SIGPIPE, SIG_IGN); }

}  // namespace platform
