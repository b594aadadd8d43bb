// Whole runs in-process: the entry over the fake modem on virtual time.
#include <gtest/gtest.h>

#include "korva/run/entry.h"
#include "tests/support/fake_modem.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_run.h"

using namespace korva;

namespace {

using testkit::Params;
using testkit::WorkingDir;

// The text each run prints once it has read its params file; the expected console outputs below
// begin with it.
const std::string kBanner =
    "---  KORVA  V:7 UPDATE=040614 For Linux   ---\n\rLGR_LEC_VOICE=512\n\r"
    "LGR_ECR_VOICE=100\n\rLGR_BUF_VOICE=500000\n\r";

// Each test gets the WholeRun rig and its working directory. commands() lists the command lines
// the fake modem received, each ending in CR.
class Run : public ::testing::Test, protected fake::WholeRun {
 protected:
  std::vector<std::string> commands() const { return rig.command_texts(); }
};

// Both an empty argument list and an argument too short to hold the device part are refused. The
// run exits with 2, prints usage on the error stream, and leaves the working directory empty.
TEST_F(Run, RefusesAMissingOrShortArgumentString) {
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"020N"}}) {
    EXPECT_EQ(run(args), 2);
    EXPECT_NE(rig.console.err_text.find("usage"), std::string::npos);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The params file is read before anything is printed or opened. Without it there is no console
// output, no file and no port open, and the exit code is still 0.
TEST_F(Run, MissingParamsFileEndsWithoutCompletion) {
  EXPECT_EQ(run({"020N-COM7", "123"}), 0);
  EXPECT_EQ(rig.console.err_text, "****  Cannot open params file params_COM7  ****\n\r");
  EXPECT_EQ(rig.console.out_text, "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_EQ(rig.modem.opens, 0);
}

// Device 7 opens the port as COM7, while the files keep the suffix _7. The first error line comes
// from opening the port; the last two are the ones release_line prints when its own reopen fails.
TEST_F(Run, PortThatDoesNotOpenLeavesC) {
  WorkingDir::write("params_7", fake::run_params().text());
  rig.modem.open_fails = true;
  EXPECT_EQ(run({"020N-7", "123"}), 0);
  EXPECT_EQ(rig.modem.opened_name, "COM7");
  EXPECT_EQ(WorkingDir::read("korvin_7"), "$C$\n");
  EXPECT_TRUE(WorkingDir::exists("korvin2_7"));
  EXPECT_EQ(rig.console.out_text, kBanner +
                                      "****  Error opening COM7  ****\n\r"
                                      "****  Error opening COM7  ****\n\r"
                                      "****  error opening COM7  ****\r\n");
}

TEST_F(Run, SilentModemLeavesDAfterTheResetTimesOut) {
  WorkingDir::write("params_COM7", fake::run_params().text());
  rig.modem.silent = true;
  const int64_t start = rig.clock.now_ms;
  EXPECT_EQ(run({"020N-COM7", "123"}), 0);
  EXPECT_EQ(WorkingDir::read("korvin_COM7"), "$D$\n");
  EXPECT_TRUE(WorkingDir::exists("korvin2_COM7"));
  // Before a family is chosen the release sends no class reset.
  EXPECT_EQ(commands(), (std::vector<std::string>{"ATZ\r", "AT H0\r"}));
  EXPECT_EQ(rig.console.out_text, kBanner +
                                      "****  Device COM7 is opened  ****\n\r"
                                      "\rDevice settings=115200,8,N,1 \n\r");
  // 2 s pause, about 15 s of silence, then 5 s in the release's wait.
  const int64_t elapsed = rig.clock.now_ms - start;
  // This is a range rather than an exact time, because a wait on silence ends only on a read
  // boundary.
  EXPECT_GE(elapsed, 22000);
  EXPECT_LE(elapsed, 27000);
}

// The dial gets no immediate reply; VCON arrives later through on_command. While the greeting
// plays, the modem sends DLE 1, DLE 2 and DLE * after 300 bytes. Those keys end up between dollar
// signs in the exchange file.
TEST_F(Run, AlertCallAcknowledgedWithKeys) {
  WorkingDir::write("params_COM7", fake::run_params().text());
  WorkingDir::write("korvin_COM7", std::string(1000, 'v'));
  rig.modem.replies["ATI3"] = "\r\nVM 1.0\r\n\r\nOK\r\n";
  rig.modem.replies["ATD0123"] = "";
  rig.modem.on_command.insert({"ATD0123", {3000, "\r\nVCON\r\n"}});
  rig.modem.tx_events.push_back({0, 300,
                                 "\x10"
                                 "1\x10"
                                 "2\x10*"});
  EXPECT_EQ(run({"020N-COM7", "0123"}), 0);
  EXPECT_EQ(WorkingDir::read("korvin_COM7"), "$12*$\n");
  EXPECT_TRUE(WorkingDir::exists("korvin2_COM7"));
  const std::vector<std::string> expected = {"ATZ\r",
                                             "AT E1 H0 L0\r",
                                             "ATI3\r",
                                             "AT +FCLASS=8\r",
                                             "AT +VLS=0 ;+VGT=50 ;+VRA=50 ;+VRN=100\r",
                                             "AT +VSM=131\r",
                                             "AT X3\r",
                                             "ATD0123\r",
                                             "AT +VTX\r",
                                             "AT +VTS=[1060,,120]\r",
                                             "AT +FCLASS=0\r",
                                             "AT H0\r"};
  EXPECT_EQ(commands(), expected);
  // Playback stops where the keys arrived, and DLE ETX closes the transmission. The 1002
  // characters reported are the 1000 greeting bytes plus that DLE ETX.
  EXPECT_EQ(rig.modem.transmissions.at(0), std::string(300, 'v') + "\x10\x03");
  EXPECT_EQ(rig.console.out_text, kBanner +
                                      "****  Device COM7 is opened  ****\n\r"
                                      "\rDevice settings=115200,8,N,1 \n\r"
                                      "ATZ is OK\n\r"
                                      "AT E1 H0 L0 is OK\n\r"
                                      "****  The Modem model is VM 1.0  ****\n\r"
                                      "****  Playing mode  ****\n\r"
                                      "****  Calling phone number 0123  ****\n\r"
                                      "****  Vocal message contains 1002 characters  ****\n\r"
                                      "****  End of Voice transmit  ****\n\r");
}

// Storage lent by a caller that makes many runs holds what an earlier run left:
// here DLE everywhere, which would end or double anything read beyond what
// this run wrote. It comes back whole, on a normal end and on an interrupt.
TEST_F(Run, LentVoiceStorageIsUsedAsItIsAndComesBack) {
  WorkingDir::write("params_COM7", fake::run_params().text());
  WorkingDir::write("korvin_COM7", std::string(1000, 'v'));
  rig.modem.replies["ATD0123"] = "";
  rig.modem.on_command.insert({"ATD0123", {3000, "\r\nVCON\r\n"}});
  rig.modem.tx_events.push_back({0, 300, "\x10*"});
  std::vector<uint8_t> storage(kVoiceStorage, 0x10);
  EXPECT_EQ(run({"020N-COM7", "0123"}, &storage), 0);
  EXPECT_EQ(WorkingDir::read("korvin_COM7"), "$*$\n");
  EXPECT_EQ(rig.modem.transmissions.at(0), std::string(300, 'v') + "\x10\x03");
  ASSERT_EQ(storage.size(), kVoiceStorage);
  // The greeting and its DLE ETX were loaded into the lent storage itself, not into a separate
  // buffer.
  EXPECT_EQ(std::string(storage.begin(), storage.begin() + 1002),
            std::string(1000, 'v') + "\x10\x03");

  rig.modem.hook = [&](const std::string& cmd) {
    if (cmd == "ATD0123") rig.watch.request_stop();
  };
  // The second run is stopped at the dial and exits with 98, the interrupt code these tests
  // expect.
  EXPECT_EQ(run({"020N-COM7", "0123"}, &storage), 98);
  ASSERT_EQ(storage.size(), kVoiceStorage);
  EXPECT_EQ(storage[0], 'v') << "the same storage, not a fresh one";
}

// A stop at the dial ends with 98. The exchange file is removed, but the completion file is still
// written. The line is still released with the class reset and then the hang-up.
TEST_F(Run, InterruptDuringTheCallDeletesTheExchangeFile) {
  WorkingDir::write("params_COM7", fake::run_params().text());
  WorkingDir::write("korvin_COM7", std::string(1000, 'v'));
  rig.modem.replies["ATD0123"] = "";
  rig.modem.hook = [&](const std::string& cmd) {
    if (cmd == "ATD0123") rig.watch.request_stop();
  };
  EXPECT_EQ(run({"020N-COM7", "0123"}), 98);
  EXPECT_FALSE(WorkingDir::exists("korvin_COM7"));
  EXPECT_TRUE(WorkingDir::exists("korvin2_COM7"));
  const auto c = commands();
  ASSERT_GE(c.size(), 2u);
  EXPECT_EQ(c[c.size() - 2], "AT +FCLASS=0\r");
  EXPECT_EQ(c.back(), "AT H0\r");
  EXPECT_NE(
      rig.console.out_text.find("\n\r*** KORVA ---> End of KORVA requested from Keyboard\n\r"),
      std::string::npos);
  EXPECT_EQ(rig.console.err_text, "") << "port errors stay silent on the interrupt path";
}

}  // namespace
