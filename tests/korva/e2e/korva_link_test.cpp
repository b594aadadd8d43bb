// KORVA start-up and the modem link against the virtual modem on a real
// pseudo-terminal: the files each end leaves, the exit code, the line release.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/support/korva_harness.h"

namespace {

using e2e::Params;
using e2e::Rig;

const std::string kBanner =
    "---  KORVA  V:7 UPDATE=040614 For Linux   ---\n\rLGR_LEC_VOICE=512\n\r"
    "LGR_ECR_VOICE=100\n\rLGR_BUF_VOICE=500000\n\r";
const std::string kBringUp =
    "****  Device COM7 is opened  ****\n\r"
    "\rDevice settings=115200,8,N,1 \n\r"
    "ATZ is OK\n\r"
    "AT E1 H0 L0 is OK\n\r"
    "****  The Modem model is Virtual voice modem 1.0  ****\n\r";

TEST(KorvaLink, MissingParamsFileTouchesNothing) {
  Rig rig;
  ASSERT_TRUE(rig.start_modem());
  const auto r = rig.run_korva({"020N-COM7", "0123"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "****  Cannot open params file params_COM7  ****\n\r");
  EXPECT_FALSE(rig.completed());
  EXPECT_TRUE(rig.modem().commands().empty());
}

TEST(KorvaLink, MissingDeviceEndsWithC) {
  Rig rig("COMX");
  rig.write_params();
  const auto r = rig.run_korva({"020N-COMX", "0123"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(rig.exchange(), "$C$\n");
  EXPECT_TRUE(rig.completed());
  EXPECT_EQ(r.out, kBanner +
                       "****  Error opening COMX  ****\n\r"
                       "****  Error opening COMX  ****\n\r"
                       "****  error opening COMX  ****\r\n");
  EXPECT_NE(r.err.find("err3\n: "), std::string::npos);
}

TEST(KorvaLink, SilentModemEndsWithD) {
  Rig rig;
  ASSERT_TRUE(rig.start_modem("mode = silent\n"));
  rig.write_params();
  const auto r = rig.run_korva({"020N-COM7", "0123"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(rig.exchange(), "$D$\n");
  EXPECT_TRUE(rig.completed());
  EXPECT_EQ(r.out, kBanner +
                       "****  Device COM7 is opened  ****\n\r"
                       "\rDevice settings=115200,8,N,1 \n\r");
  // 2 s pause, 15 s without a reply, the release's 5 s wait.
  EXPECT_GE(r.seconds, 22.0);
  EXPECT_LE(r.seconds, 27.0);
  const std::vector<std::string> sent = rig.modem().command_texts();
  EXPECT_EQ(sent, (std::vector<std::string>{"ATZ\r", "AT H0\r"})) << rig.modem_log();
}

TEST(KorvaLink, BringUpTakesItsMandatedPauses) {
  Rig rig;
  ASSERT_TRUE(rig.start_modem("dial = BUSY\n"));
  rig.write_params();
  const auto r = rig.run_korva({"020N-COM7", "0123"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(rig.exchange(), "$B$\n");
  EXPECT_EQ(r.out, kBanner + kBringUp +
                       "****  Playing mode  ****\n\r"
                       "****  Calling phone number 0123  ****\n\r");
  EXPECT_TRUE(rig.line_released());
  // 9 s bring-up, 1 s after AT X3, 6 s after dialling, 2 s line release.
  // The upper bound leaves room for a loaded machine; the pauses themselves
  // are pinned on virtual time.
  EXPECT_GE(r.seconds, 18.0);
  EXPECT_LE(r.seconds, 21.5);
  const auto cmds = rig.modem().commands();
  ASSERT_GE(cmds.size(), 8u);
  EXPECT_EQ(cmds[7].text, "ATD0123\r");
  // From ATZ: 1 s after each of six OKs, 1 s before the dialect, 1 s after AT X3.
  // The modem stamps a command when it reads it, and a loaded machine has
  // held terminal bytes for seconds before the modem could read them (10.6 s
  // seen here beside a compiler); the upper bound only catches waits far
  // beyond the mandated ones, which are pinned on virtual time.
  EXPECT_GE(cmds[7].ms - cmds[0].ms, 7700);
  EXPECT_LE(cmds[7].ms - cmds[0].ms, 12000);
}

TEST(KorvaLink, DeviceInUseByAnotherRunEndsWithC) {
  Rig first;
  ASSERT_TRUE(first.start_modem("dial = none\n"));
  Params long_wait;
  long_wait.call_timeout = "30";
  first.write_params(long_wait);
  auto running = first.start_korva({"020N-COM7", "0123"});
  ASSERT_TRUE(running->wait_for_stdout("Device COM7 is opened", 10));
  // A second run in another folder, its COM7 linked to the same device.
  Rig second;
  second.dir().link("COM7", first.modem().device_path());
  second.write_params();
  const auto r = second.run_korva({"020N-COM7", "0123"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(second.exchange(), "$C$\n");
  EXPECT_TRUE(second.completed());
  running->send_signal(SIGTERM);
  const auto r1 = running->wait();
  EXPECT_EQ(r1.exit_code, 98);
}

}  // namespace
