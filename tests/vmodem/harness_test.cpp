// The end-to-end harness, run against a small scripted host in the place of
// the real program.
#include <algorithm>
#include <csignal>

#include "tests/support/korva_harness.h"

namespace {

// A full run. The rig starts a scripted modem and runs korva with an argument string naming the
// rig's device. Afterwards it checks stdout, the completion marker, the release of the line, and
// the single transmission the modem recorded: "voice", one shielded DLE, then DLE ETX.
TEST(Harness, RunCapturesOutputFilesAndTheModemDialogue) {
  e2e::Rig rig;
  ASSERT_TRUE(rig.start_modem());
  const auto r = rig.run_korva({e2e::arg_string(0, 2, 0, 'N', rig.device())});
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "****  Device COM7 is opened  ****\n\r****  done  ****\n\r");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(r.timed_out);
  EXPECT_LT(r.seconds, 5.0);
  EXPECT_TRUE(rig.completed());
  EXPECT_TRUE(rig.line_released());
  const auto txs = rig.modem().transmissions();
  ASSERT_EQ(txs.size(), 1u);
  EXPECT_EQ(std::string(txs[0].bytes.begin(), txs[0].bytes.end()),
            std::string("voice\x10\x10\x10\x03", 9));
}

// Three triggers for the signal: a fixed time, a text on stdout, or a command reaching the modem,
// the last two each with their own extra delay.
TEST(Harness, SignalPlanTriggers) {
  const struct {
    const char* name;
    e2e::SignalPlan plan;
  } cases[] = {
      {"time", {SIGINT, 0.3, "", "", 0}},
      {"stdout", {SIGTERM, -1, "is opened", "", 0.1}},
      {"command", {SIGTERM, -1, "", "FCLASS=8", 0.05}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Rig rig;
    ASSERT_TRUE(rig.start_modem());
    e2e::RunOptions options;
    options.signal = c.plan;
    const auto r = rig.run_korva({"020N-COM7", "1500"}, options);
    // Exit code 98 with "interrupted" on stderr is how a run stopped by the signal is reported;
    // the completion marker stays absent, yet the line is still released.
    EXPECT_EQ(r.exit_code, 98);
    EXPECT_EQ(r.err, "interrupted\n");
    // The signal must not come before its trigger. For the time plan that is 0.3 s; for the text
    // plans, whose after_s is -1, it is at least their delay of 0.1 s or 0.05 s.
    EXPECT_GE(r.signal_at_s, c.plan.after_s > 0 ? c.plan.after_s : c.plan.delay_s);
    EXPECT_LT(r.signal_at_s, 1.0);
    EXPECT_FALSE(rig.completed());
    EXPECT_TRUE(rig.line_released());
  }
}

TEST(Harness, TimeLimitKillsAndReaps) {
  e2e::Rig rig;
  ASSERT_TRUE(rig.start_modem("mode = silent\n"));
  e2e::RunOptions options;
  options.timeout_s = 0.5;
  // SIGSTOP at 0.1 s freezes the process, so only the 0.5 s limit can end it; the harness then
  // kills it with SIGKILL, reaps it, and reports exit_code -1.
  options.signal = {SIGSTOP, 0.1, "", "", 0};  // a host that cannot even react
  const auto r = rig.run_korva({"020N-COM7"}, options);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.term_signal, SIGKILL);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_LT(r.seconds, 3.0);
}

TEST(Harness, DeviceHeldByAnotherRunOrMissing) {
  e2e::Rig first;
  ASSERT_TRUE(first.start_modem("mode = silent\n"));
  auto holder = first.start_korva({"020N-COM7"});
  // Waits until the first run holds the device open, so that the second run below meets a busy
  // device.
  ASSERT_TRUE(holder->wait_for_stdout("is opened", 5));

  // A second directory whose link points at the same device.
  e2e::Rig second;
  // The second rig starts no modem; its COM7 link points at the first rig's device.
  second.dir().link("COM7", first.modem().device_path());
  auto r = second.run_korva({"020N-COM7"});
  // A device that cannot be opened gives exit code 0, with the failure only on stderr.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "Error opening COM7\n");
  holder.reset();  // killed and reaped

  r = second.run_korva({"020N-COM9"});
  EXPECT_EQ(r.err, "Error opening COM9\n");
  // A program that cannot be started gives exit code 127.
  EXPECT_EQ(e2e::run_program("/nonexistent/program", {}, "/tmp").exit_code, 127);
}

TEST(Harness, WorkingDirectoryFiles) {
  e2e::Rig rig("COM1");
  rig.write_params();
  EXPECT_EQ(rig.dir().read("params_COM1"),
            "60\n1\nNO\n3\n-\nNO_STAR=NO\nSTANDARD\nNOCODE*\n-\n-IF=NO\nTONE=NO\n");
  rig.write_exchange(e2e::voice_message({0x10, 0x03, 0x41}));
  // voice_message doubles each DLE and appends DLE ETX, so the three input bytes become six.
  EXPECT_EQ(rig.exchange(), std::string("\x10\x10\x03\x41\x10\x03", 6));
  rig.dir().make_dir("p");
  rig.write_prompts("p/", 4);
  EXPECT_EQ(rig.dir().read_bytes("p/two"), (std::vector<uint8_t>{'E', 'E', 0xFF, 0xFE}));
  // A directory under completion_name() is enough for completed() to report true; list() then
  // shows the dangling COM1 link as well.
  rig.dir().make_dir(rig.completion_name());
  rig.dir().link("COM1", "/nonexistent");
  EXPECT_TRUE(rig.completed());
  EXPECT_EQ(rig.dir().list(),
            (std::vector<std::string>{"COM1", "korvin2_COM1", "korvin_COM1", "p", "params_COM1"}));
  EXPECT_EQ(e2e::arg_string(1, 2, 0, 'T', "COM1"), "120T-COM1");
  // The samples must hold DLE DLE pairs and bare 0x03 bytes but never DLE followed by 0x03. The
  // message built from them therefore ends in its only DLE ETX, and its size is the samples plus
  // one byte per DLE plus the two closing bytes.
  const auto samples = e2e::voice_samples(100000, 7);
  const std::vector<uint8_t> dle_dle{0x10, 0x10}, dle_etx{0x10, 0x03};
  EXPECT_NE(std::search(samples.begin(), samples.end(), dle_dle.begin(), dle_dle.end()),
            samples.end());
  EXPECT_NE(std::find(samples.begin(), samples.end(), 0x03), samples.end());
  EXPECT_EQ(std::search(samples.begin(), samples.end(), dle_etx.begin(), dle_etx.end()),
            samples.end());
  EXPECT_EQ(e2e::voice_message(samples).size(),
            samples.size() + 2 + std::count(samples.begin(), samples.end(), 0x10));
}

}  // namespace
