// The interrupt watcher with real signals: it runs in a process of its own,
// since it blocks the signals for every thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/interrupt.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs `body` in a child process and returns its exit status.
template <typename F>
int in_child(F body) {
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(InterruptWatch, BeforeHoldTheWatcherEndsTheProcess) {
  for (int sig : {SIGINT, SIGTERM}) {
    const int code = in_child([sig] {
      static platform::InterruptWatch watch;
      watch.start("", 98);
      kill(getpid(), sig);
      sleep(5);
      _exit(1);  // not reached
    });
    EXPECT_EQ(code, 98) << "signal " << sig;
  }
}

TEST(InterruptWatch, AfterHoldASignalWakesAPauseAndIsRecordedOnce) {
  for (int sig : {SIGINT, SIGTERM}) {
    const int code = in_child([sig] {
      static platform::InterruptWatch watch;
      watch.start("", 98);
      watch.hold();
      platform::SystemClock clock(&watch);
      std::thread([sig] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(getpid(), sig);
        kill(getpid(), sig);  // a second signal is ignored
      }).detach();
      const auto start = Clock::now();
      const bool full = clock.sleep_ms(5000);
      const auto waited = Clock::now() - start;
      if (full || !watch.stop_requested()) _exit(2);
      if (waited > std::chrono::seconds(2)) _exit(3);
      // Once the interrupt path shields its waits, pauses run to their end.
      watch.shield_waits();
      const auto start2 = Clock::now();
      if (!clock.sleep_ms(300)) _exit(4);
      if (Clock::now() - start2 < std::chrono::milliseconds(290)) _exit(5);
      _exit(0);
    });
    EXPECT_EQ(code, 0) << "signal " << sig;
  }
}

// Runs, tests and tools make many watches that are never started: each must
// give its wake-up pipe back, or a long series of runs runs out of descriptors.
TEST(InterruptWatch, AWatchNeverStartedLeavesNoDescriptor) {
  auto open_descriptors = [] {
    int n = 0;
    for (int fd = 0; fd < 4096; ++fd)
      if (fcntl(fd, F_GETFD) != -1) ++n;
    return n;
  };
  const int before = open_descriptors();
  for (int i = 0; i < 100; ++i) {
    platform::InterruptWatch watch;
    watch.request_stop();
    EXPECT_GE(watch.wake_handle(), 0);
  }
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
