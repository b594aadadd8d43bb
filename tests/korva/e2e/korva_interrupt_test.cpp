// Interrupt and termination signals sent to a running KORVA: the exchange file
// is deleted, the line released, the completion file created, exit code 98.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/support/korva_harness.h"

namespace {

using e2e::Params;
using e2e::Rig;

class KorvaInterrupt : public ::testing::TestWithParam<int> {};

TEST_P(KorvaInterrupt, DuringAWaitLeavesNoExchangeFile) {
  Rig rig;
  ASSERT_TRUE(rig.start_modem("dial = none\n"));
  Params p;
  p.call_timeout = "60";
  rig.write_params(p);
  rig.write_exchange({'m', 'e', 's', 's'});
  e2e::RunOptions options;
  options.signal.signo = GetParam();
  options.signal.on_command = "ATD";
  options.signal.delay_s = 8;  // inside the call-progress wait
  const auto r = rig.run_korva({"020N-COM7", "0123"}, options);
  EXPECT_EQ(r.exit_code, 98);
  EXPECT_FALSE(rig.dir().exists(rig.exchange_name()));
  EXPECT_TRUE(rig.completed());
  EXPECT_TRUE(rig.line_released());
  const std::string tail = "\n\r*** KORVA ---> End of KORVA requested from Keyboard\n\r";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_EQ(r.err, "");
  // The release after the signal: DLE ETX, class reset, hang-up, 1 s after each OK.
  EXPECT_LT(r.seconds - r.signal_at_s, 4.5);
}

INSTANTIATE_TEST_SUITE_P(Signals, KorvaInterrupt, ::testing::Values(SIGINT, SIGTERM));

TEST(KorvaInterruptRecording, LosesTheRecording) {
  Rig rig;
  ASSERT_TRUE(rig.start_modem(
      "ring = on\nring.after_command = +FCLASS=0\nring.delay_ms = 500\nrx.1.rate = 8000\n"));
  rig.write_params();
  rig.write_exchange(e2e::voice_message(e2e::voice_samples(300)));
  e2e::RunOptions options;
  options.signal.signo = SIGINT;
  options.signal.on_command = "VRX";
  options.signal.delay_s = 2;
  const auto r = rig.run_korva({"020N-COM7"}, options);
  EXPECT_EQ(r.exit_code, 98);
  EXPECT_FALSE(rig.dir().exists(rig.exchange_name()));
  EXPECT_TRUE(rig.completed());
  EXPECT_TRUE(rig.line_released());
  const auto rx = rig.modem().receptions();
  ASSERT_EQ(rx.size(), 1u);
  EXPECT_EQ(rx[0].end_code, '!') << "a \"+\" reception is ended by DLE '!'";
}

}  // namespace
