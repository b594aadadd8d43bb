#include "korva-dispatch/worker/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace dispatch {
namespace {

int wake_pipe[2] = {-1, -1};
std::atomic<int> first_stop{0};

void poke() {
  const char byte = 1;
  [[maybe_unused]] auto n = write(wake_pipe[1], &byte, 1);
}

void on_signal(int signo) {
  const int saved = errno;
  if (signo == SIGINT || signo == SIGTERM) {
    int expected = 0;
    first_stop.compare_exchange_strong(expected, signo);
  }
  poke();
  errno = saved;
}

}  // namespace

Outcome<void> install_stop_signals() {
  if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return Failure{"pipe failed"};
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGCHLD, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // A closed terminal or a service manager's reload must not end the calls:
  // the worker keeps no file of its own to re-open (its log is its output).
  signal(SIGHUP, SIG_IGN);
  return {};
}

int stop_signal() { return first_stop.load(); }

void wake_loop() { poke(); }

void drain_wakes() {
  char buf[64];
  while (read(wake_pipe[0], buf, sizeof buf) > 0) {
  }
}

void wait_for_wake(int64_t wait_ms) {
  pollfd fd{wake_pipe[0], POLLIN, 0};
  poll(&fd, 1, static_cast<int>(wait_ms));
}

}  // namespace dispatch
