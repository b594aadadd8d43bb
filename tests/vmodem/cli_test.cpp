/*
 * Runs the built vmodem program (VMODEM_BIN) as a child process and drives it through the link it
 * creates. Each session waits for the link file, talks AT to it through Host, ends the run with
 * SIGTERM, and then checks the exit code and the files left behind: the log, the state and the
 * transmitted voice. A bad script or an unknown profile must end with exit code 2 and leave no
 * link.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/support/process_run.h"
#include "tests/support/temp_dir.h"
#include "tests/vmodem/host.h"

namespace {

using testkit::TempDir;
using vmodem_test::Host;
using namespace std::chrono_literals;

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The program with its output captured; killed at the end of the test if still running.
std::unique_ptr<testkit::Process> start(const std::vector<std::string>& args) {
  return std::make_unique<testkit::Process>(VMODEM_BIN, args);
}

// lstat, not stat, so the link counts as soon as it exists, whatever its target; polls every 10 ms
// until `limit` has passed.
bool wait_for_file(const std::string& path, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  struct stat st {};
  while (lstat(path.c_str(), &st) != 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(VmodemProgram, AnswersUntilTerminatedThenReports) {
  TempDir dir;
  std::ofstream(dir / "script") << "ati3 = CLI modem\n";
  const auto vmodem = start({"--link", dir / "COM3", "--script", dir / "script", "--log",
                             dir / "log", "--state", dir / "state", "--tx-dir", dir.path()});
  ASSERT_TRUE(vmodem->started());
  // The program makes the link some time after it starts, so the Host must not open it before it
  // appears.
  ASSERT_TRUE(wait_for_file(dir / "COM3", 5000ms));
  {
    Host host(dir / "COM3");
    EXPECT_EQ(host.exchange("ATI3\r", 24), "ATI3\r\r\nCLI modem\r\n\r\nOK\r\n");
    EXPECT_EQ(host.exchange("AT+FCLASS=8\r", 18), "AT+FCLASS=8\r\r\nOK\r\n");
    EXPECT_EQ(host.exchange("AT+VTX\r", 18), "AT+VTX\r\r\nCONNECT\r\n");
    // In transmit mode a doubled DLE is data and DLE ETX ends the stream. Here "ab", one shielded
    // DLE and then DLE ETX bring "OK" back, and all six raw bytes land in tx_1.raw, as checked
    // below.
    EXPECT_EQ(host.exchange(std::string("ab\x10\x10\x10\x03", 6), 6), "\r\nOK\r\n");
  }
  ASSERT_TRUE(vmodem->signal(SIGTERM));
  const testkit::ProcessResult r = vmodem->wait(30);
  ASSERT_FALSE(r.timed_out);
  // Exit code 0 after SIGTERM shows the program handled the signal and shut down in order; stderr
  // is printed on failure.
  EXPECT_EQ(r.exit_code, 0) << r.err;

  struct stat st {};
  EXPECT_NE(lstat((dir / "COM3").c_str(), &st), 0) << "the link is removed";
  const std::string log = slurp(dir / "log");
  EXPECT_NE(log.find("\tATI3\\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\tAT+VTX\\r\n"), std::string::npos) << log;
  // commands=3 counts ATI3, AT+FCLASS=8 and AT+VTX; the data sent after CONNECT is not a command.
  EXPECT_EQ(slurp(dir / "state"),
            "hook=on\nclass=8\nmode=command\necho=1\nvanished=0\ncommands=3\n"
            "transmissions=1\nreceptions=0\n");
  EXPECT_EQ(slurp(dir / "tx_1.raw"), std::string("ab\x10\x10\x10\x03", 6));
}

TEST(VmodemProgram, RefusesABadScript) {
  TempDir dir;
  std::ofstream(dir / "script") << "mode = loud\n";
  const testkit::ProcessResult r = testkit::run_process(
      VMODEM_BIN, {"--link", dir / "COM3", "--script", dir / "script"}, {}, 30);
  ASSERT_TRUE(r.started && !r.timed_out);
  EXPECT_EQ(r.exit_code, 2);
  struct stat st {};
  EXPECT_NE(lstat((dir / "COM3").c_str(), &st), 0);
}

// --profile wins over the script's own profile; an unknown one is refused.
TEST(VmodemProgram, TakesAProfile) {
  TempDir dir;
  std::ofstream(dir / "script") << "profile = host-pcm\n";
  const auto vmodem =
      start({"--link", dir / "COM3", "--script", dir / "script", "--profile", "data-only"});
  ASSERT_TRUE(vmodem->started());
  ASSERT_TRUE(wait_for_file(dir / "COM3", 5000ms));
  {
    Host host(dir / "COM3");
    // The data-only profile given by --profile overrides the script's host-pcm, so the class 8
    // command gets ERROR.
    EXPECT_EQ(host.exchange("AT+FCLASS=8\r", 21), "AT+FCLASS=8\r\r\nERROR\r\n");
  }
  ASSERT_TRUE(vmodem->signal(SIGTERM));
  ASSERT_FALSE(vmodem->wait(30).timed_out);

  const testkit::ProcessResult bad =
      testkit::run_process(VMODEM_BIN, {"--link", dir / "COM4", "--profile", "acme"}, {}, 30);
  ASSERT_TRUE(bad.started && !bad.timed_out);
  EXPECT_EQ(bad.exit_code, 2);
}

}  // namespace
