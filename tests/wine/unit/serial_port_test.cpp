// The Windows serial port as the modem dialogue uses it. The device tests need
// a modem: KORVA_TEST_PORT names one (scripts/windows_test.sh links the
// virtual modem's pseudo-terminal into the Wine prefix under that name).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/interrupt.h"
#include "platform/win32/win32_serial_port.h"

namespace {

using platform::monotonic_ms;
using platform::PortResult;
using platform::Win32SerialPort;

// A port that was never opened fails both halves of configure and every write with EBADF and a
// count of zero, yet a read still waits out its time-out rather than returning at once.
TEST(Win32SerialPortClosed, FailsEveryCallAndReadsTakeTheirTimeOut) {
  platform::InterruptWatch watch;
  Win32SerialPort port(&watch);
  const platform::ConfigureResult c = port.configure(2);
  EXPECT_FALSE(c.get_ok);
  EXPECT_EQ(c.get_error, EBADF);
  EXPECT_FALSE(c.set_ok);
  EXPECT_EQ(c.set_error, EBADF);

  // The literal holds four bytes including its NUL, and only the first three are written.
  const uint8_t text[] = "AT\r";
  PortResult w = port.write(text, 3, 2000);
  EXPECT_TRUE(w.failed);
  EXPECT_EQ(w.error, EBADF);
  EXPECT_EQ(w.count, 0u);

  uint8_t byte = 0;
  const int64_t start = monotonic_ms();
  const PortResult r = port.read(&byte, 1, 300);
  // The lower bound of 250 for a 300 time-out leaves room for timer slack.
  EXPECT_GE(monotonic_ms() - start, 250) << "a failed port must not let the reader spin";
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.error, EBADF);
  EXPECT_EQ(r.count, 0u);
}

// A stop requested from another thread after 100 ms must end a 5000 read on a closed port well
// within 2000, and the read must report that it was woken.
TEST(Win32SerialPortClosed, AStopWakesTheFailedRead) {
  platform::InterruptWatch watch;
  Win32SerialPort port(&watch);
  std::thread stopper([&] {
    Sleep(100);
    watch.request_stop();
  });
  uint8_t byte = 0;
  const int64_t start = monotonic_ms();
  const PortResult r = port.read(&byte, 1, 5000);
  stopper.join();
  EXPECT_LT(monotonic_ms() - start, 2000);
  EXPECT_TRUE(r.woken);
}

// A plain file named like a port sits in the working directory.
TEST(Win32SerialPortOpen, ANameWithoutADeviceDoesNotOpenAPlainFile) {
  // The directory name carries the process id, so separate runs use separate directories.
  char temp[MAX_PATH] = {};
  ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
  const std::string dir = std::string(temp) + "korva_port_" + std::to_string(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
  char old_dir[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, old_dir);
  // Changing the working directory makes the bare names below resolve to the plain files made
  // here.
  ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
  for (const char* name : {"COM", "COMX", "MODEM"}) {
    std::ofstream(name, std::ios::binary) << "plain";
    platform::InterruptWatch watch;
    Win32SerialPort port(&watch);
    // Each name must fail to open, the port must stay closed, and the file's contents must still
    // read "plain".
    EXPECT_FALSE(port.open(name)) << name;
    EXPECT_FALSE(port.is_open());
    std::ifstream f(name, std::ios::binary);
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_EQ(text.str(), "plain") << name;
  }
  // The old directory is restored before the files are deleted by their full paths and the
  // directory is removed.
  SetCurrentDirectoryA(old_dir);
  for (const char* name : {"COM", "COMX", "MODEM"}) DeleteFileA((dir + "\\" + name).c_str());
  RemoveDirectoryA(dir.c_str());
}

// Every test in this fixture opens the port named by KORVA_TEST_PORT and configures it with index
// 2, and it is skipped when the variable is unset or empty.
class Win32SerialDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* name = std::getenv("KORVA_TEST_PORT");
    if (name == nullptr || *name == '\0') GTEST_SKIP() << "KORVA_TEST_PORT names no modem";
    ASSERT_TRUE(port.open(name)) << name;
    const platform::ConfigureResult c = port.configure(2);
    ASSERT_TRUE(c.get_ok);
    ASSERT_TRUE(c.set_ok);
  }

  // Sends a command and collects the reply until `end` appears or 3 s pass.
  std::string exchange(const std::string& command, const std::string& end) {
    const PortResult w =
        port.write(reinterpret_cast<const uint8_t*>(command.data()), command.size(), 2000);
    EXPECT_EQ(w.count, command.size());
    std::string reply;
    const int64_t limit = monotonic_ms() + 3000;
    // Reads of up to 64 bytes each are appended until the end marker appears or about 3000 have
    // passed; a read that fails is reported, but the loop goes on.
    while (reply.find(end) == std::string::npos && monotonic_ms() < limit) {
      uint8_t buf[64];
      const PortResult r = port.read(buf, sizeof buf, 2000);
      EXPECT_FALSE(r.failed);
      reply.append(reinterpret_cast<const char*>(buf), r.count);
    }
    return reply;
  }

  platform::InterruptWatch watch;
  Win32SerialPort port{&watch};
};

TEST_F(Win32SerialDevice, PollingReadsReturnAtOnceWithNothing) {
  // Time-outs of 0 and 1 must both act as a poll: the read returns in under 100 with no bytes, no
  // failure and an unchanged buffer.
  for (int timeout : {0, 1}) {
    uint8_t byte = 0x5a;
    const int64_t start = monotonic_ms();
    const PortResult r = port.read(&byte, 1, timeout);
    EXPECT_LT(monotonic_ms() - start, 100) << timeout;
    EXPECT_EQ(r.count, 0u);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(byte, 0x5a) << "the buffer stays as it was";
  }
}

TEST_F(Win32SerialDevice, AWaitingReadGivesUpAfterItsTime) {
  uint8_t byte = 0;
  const int64_t start = monotonic_ms();
  const PortResult r = port.read(&byte, 1, 300);
  const int64_t elapsed = monotonic_ms() - start;
  // A 300 wait must last at least 290 and less than 1000, with no data, no failure and no wake.
  EXPECT_GE(elapsed, 290);
  EXPECT_LT(elapsed, 1000);
  EXPECT_EQ(r.count, 0u);
  EXPECT_FALSE(r.failed);
  EXPECT_FALSE(r.woken);
}

TEST_F(Win32SerialDevice, AReadReturnsWithTheFirstBytesInsteadOfFillingItsBuffer) {
  // The replies are shorter than the 64-byte reads: a read that waited to fill
  // its buffer would take its whole 2 s.
  const int64_t start = monotonic_ms();
  const std::string reply = exchange("ATI3\r", "OK\r\n");
  EXPECT_NE(reply.find("OK\r\n"), std::string::npos) << reply;
  const std::string again = exchange("AT\r", "OK\r\n");
  EXPECT_NE(again.find("OK\r\n"), std::string::npos) << again;
  // Two short exchanges must finish together within 1500, which a read waiting out its full 2000
  // would exceed.
  EXPECT_LT(monotonic_ms() - start, 1500);
}

// The first read is woken after about 200; the stop then stays requested, so the second read shows
// that shielding alone lets a wait run its full time.
TEST_F(Win32SerialDevice, AStopWakesAWaitingReadUnlessWaitsAreShielded) {
  std::thread stopper([&] {
    Sleep(200);
    watch.request_stop();
  });
  uint8_t byte = 0;
  int64_t start = monotonic_ms();
  PortResult r = port.read(&byte, 1, 5000);
  stopper.join();
  EXPECT_TRUE(r.woken);
  EXPECT_LT(monotonic_ms() - start, 1500);

  watch.shield_waits();
  start = monotonic_ms();
  r = port.read(&byte, 1, 300);
  EXPECT_FALSE(r.woken);
  EXPECT_GE(monotonic_ms() - start, 290) << "the interrupt path's own waits run to their end";
}

TEST_F(Win32SerialDevice, ClosesAndOpensAgain) {
  // After close the port reports closed, and opening the same name again must give a port that
  // still answers AT.
  port.close();
  EXPECT_FALSE(port.is_open());
  ASSERT_TRUE(port.open(std::getenv("KORVA_TEST_PORT")));
  const std::string reply = exchange("AT\r", "OK\r\n");
  EXPECT_NE(reply.find("OK\r\n"), std::string::npos) << reply;
}

}  // namespace
