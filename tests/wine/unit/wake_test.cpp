// How a stop reaches the main flow on Windows: pauses wake on the stop event,
// and a call blocked inside the system is cancelled from the stopping thread.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/interrupt.h"
#include "platform/win32/win32_cancel.h"

namespace {

using platform::monotonic_ms;

TEST(Win32Stop, SetsTheWakeEventOnce) {
  platform::InterruptWatch watch;
  // The wake event exists and is unsignalled until a stop is requested.
  ASSERT_NE(watch.wake_handle(), nullptr);
  EXPECT_EQ(WaitForSingleObject(watch.wake_handle(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  watch.request_stop();
  // A second request leaves the stop requested and the event signalled, as after the first.
  watch.request_stop();
  EXPECT_TRUE(watch.stop_requested());
  EXPECT_EQ(WaitForSingleObject(watch.wake_handle(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
}

TEST(Win32Clock, AStopCutsAPauseShortButNotAShieldedOne) {
  platform::InterruptWatch watch;
  platform::SystemClock clock(&watch);
  std::thread stopper([&] {
    Sleep(100);
    watch.request_stop();
  });
  int64_t start = monotonic_ms();
  // sleep_ms returns false when a stop cuts the pause short and true when it runs to its end.
  EXPECT_FALSE(clock.sleep_ms(5000));
  stopper.join();
  EXPECT_LT(monotonic_ms() - start, 1500);

  // The stop stays requested, so a new pause ends at once.
  EXPECT_FALSE(clock.sleep_ms(1000)) << "a stop already requested ends a pause at once";
  watch.shield_waits();
  start = monotonic_ms();
  // Once waits are shielded, the same requested stop no longer shortens a 300 pause.
  EXPECT_TRUE(clock.sleep_ms(300));
  EXPECT_GE(monotonic_ms() - start, 290);
}

// A read on an empty pipe blocks until data or a cancel comes.
struct BlockedPipeRead {
  HANDLE read_end = nullptr, write_end = nullptr;
  BOOL ok = TRUE;
  DWORD error = 0, count = 0;
  char data[8] = {};
  // An anonymous pipe with nothing written, so a ReadFile on its read end blocks.
  BlockedPipeRead() { CreatePipe(&read_end, &write_end, nullptr, 0); }
  ~BlockedPipeRead() {
    CloseHandle(read_end);
    CloseHandle(write_end);
  }
  void run(platform::InterruptWatch& watch) {
    // The CancellableCall is alive for the whole ReadFile, which lets a stop from another thread
    // cancel it.
    platform::CancellableCall call(&watch);
    ok = ReadFile(read_end, data, sizeof data, &count, nullptr);
    if (!ok) error = GetLastError();
  }
};

TEST(Win32CancellableCall, AStopFromAnotherThreadCancelsTheBlockedCall) {
  platform::InterruptWatch watch;
  BlockedPipeRead pipe;
  const int64_t start = monotonic_ms();
  std::thread main_flow([&] { pipe.run(watch); });
  Sleep(200);
  watch.request_stop();  // returns once the call has given up
  main_flow.join();
  EXPECT_FALSE(pipe.ok);
  // A cancelled read fails with ERROR_OPERATION_ABORTED.
  EXPECT_EQ(pipe.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_LT(monotonic_ms() - start, 2000);
}

TEST(Win32CancellableCall, ACallBegunWhileShieldedRunsToItsEnd) {
  platform::InterruptWatch watch;
  // Waits are shielded before the call begins, so the later stop leaves the read blocked until the
  // two bytes are written.
  watch.shield_waits();
  BlockedPipeRead pipe;
  std::thread main_flow([&] { pipe.run(watch); });
  Sleep(200);
  watch.request_stop();
  Sleep(100);
  DWORD written = 0;
  WriteFile(pipe.write_end, "ok", 2, &written, nullptr);
  main_flow.join();
  EXPECT_TRUE(pipe.ok);
  EXPECT_EQ(std::string(pipe.data, pipe.count), "ok");
}

TEST(Win32CancellableCall, ACallAfterTheStopDoesNotBegin) {
  platform::InterruptWatch watch;
  {
    platform::CancellableCall call(&watch);
    // Before any stop a call reports that it is not stopped, and one made after the stop reports
    // stopped at once.
    EXPECT_FALSE(call.stopped());
  }
  watch.request_stop();
  platform::CancellableCall call(&watch);
  EXPECT_TRUE(call.stopped());
}

}  // namespace
