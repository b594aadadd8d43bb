#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/vmodem/host.h"

namespace {

using vmodem_test::Host;
using vmodem_test::TempDir;
using namespace std::chrono_literals;

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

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
  const pid_t pid = spawn({VMODEM_BIN, "--link", dir / "COM3", "--script", dir / "script", "--log",
                           dir / "log", "--state", dir / "state", "--tx-dir", dir.path()});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for_file(dir / "COM3", 5000ms));
  {
    Host host(dir / "COM3");
    EXPECT_EQ(host.exchange("ATI3\r", 24), "ATI3\r\r\nCLI modem\r\n\r\nOK\r\n");
    EXPECT_EQ(host.exchange("AT+FCLASS=8\r", 18), "AT+FCLASS=8\r\r\nOK\r\n");
    EXPECT_EQ(host.exchange("AT+VTX\r", 18), "AT+VTX\r\r\nCONNECT\r\n");
    EXPECT_EQ(host.exchange(std::string("ab\x10\x10\x10\x03", 6), 6), "\r\nOK\r\n");
  }
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  struct stat st {};
  EXPECT_NE(lstat((dir / "COM3").c_str(), &st), 0) << "the link is removed";
  const std::string log = slurp(dir / "log");
  EXPECT_NE(log.find("\tATI3\\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\tAT+VTX\\r\n"), std::string::npos) << log;
  EXPECT_EQ(slurp(dir / "state"),
            "hook=on\nclass=8\nmode=command\necho=1\nvanished=0\ncommands=3\n"
            "transmissions=1\nreceptions=0\n");
  EXPECT_EQ(slurp(dir / "tx_1.raw"), std::string("ab\x10\x10\x10\x03", 6));
}

TEST(VmodemProgram, RefusesABadScript) {
  TempDir dir;
  std::ofstream(dir / "script") << "mode = loud\n";
  const pid_t pid = spawn({VMODEM_BIN, "--link", dir / "COM3", "--script", dir / "script"});
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
  struct stat st {};
  EXPECT_NE(lstat((dir / "COM3").c_str(), &st), 0);
}

// --profile wins over the script's own profile; an unknown one is refused.
TEST(VmodemProgram, TakesAProfile) {
  TempDir dir;
  std::ofstream(dir / "script") << "profile = host-pcm\n";
  const pid_t pid = spawn(
      {VMODEM_BIN, "--link", dir / "COM3", "--script", dir / "script", "--profile", "data-only"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for_file(dir / "COM3", 5000ms));
  {
    Host host(dir / "COM3");
    EXPECT_EQ(host.exchange("AT+FCLASS=8\r", 21), "AT+FCLASS=8\r\r\nERROR\r\n");
  }
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_EQ(waitpid(pid, nullptr, 0), pid);

  const pid_t bad = spawn({VMODEM_BIN, "--link", dir / "COM4", "--profile", "acme"});
  ASSERT_GT(bad, 0);
  int status = 0;
  ASSERT_EQ(waitpid(bad, &status, 0), bad);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
}

}  // namespace
