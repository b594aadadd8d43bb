// Whole recording runs against the virtual modem on a real pseudo-terminal.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/support/korva_harness.h"

namespace {

using e2e::Params;
using e2e::Rig;

// What the exchange file must hold: the stream before the end event, its
// trailing DLE bytes trimmed, then DLE ETX.
std::vector<uint8_t> stored(std::vector<uint8_t> before_event) {
  while (!before_event.empty() && before_event.back() == 0x10) before_event.pop_back();
  // Every trailing DLE goes, not only one: {0x41, 0x10, 0x10} shrinks to {0x41} and comes back as
  // {0x41, 0x10, 0x03}.
  before_event.push_back(0x10);
  before_event.push_back(0x03);
  return before_event;
}

// Each case is one command family. args is KORVA's only argument, ring_after goes into the modem
// script as ring.after_command, and event is the code the modem sends after DLE to end the
// reception.
struct Recording {
  const char* name;
  const char* args;
  const char* ring_after;
  char event;
  // These are checked as an ordered subsequence of the commands sent, so other commands may lie
  // between them.
  std::vector<std::string> commands;  // the flow's own commands, in order
};

// Test output names the case, not its bytes.
void PrintTo(const Recording& c, std::ostream* os) { *os << c.name; }

class KorvaRecord : public ::testing::TestWithParam<Recording> {};

TEST_P(KorvaRecord, StoresTheCallerUpToTheEndEvent) {
  const Recording& c = GetParam();
  Rig rig;
  // The reception pattern holds a DLE ETX and a doubled DLE, and the expected file is the raw
  // stream up to the event, so such pairs must be stored exactly as they came.
  std::string script = std::string("ring = on\nring.after_command = ") + c.ring_after +
                       "\nring.delay_ms = 500\nrx.1.pattern = hex 41 10 03 7F 10 10 80 23 71\n"
                       "rx.1.event = " +
                       c.event + "\nrx.1.event_at = 20000\nrx.1.rate = 40000\n";
  ASSERT_TRUE(rig.start_modem(script));
  rig.write_params();
  rig.write_exchange(e2e::voice_message(e2e::voice_samples(700)));  // the greeting
  const auto r = rig.run_korva({c.args});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(rig.completed());
  EXPECT_TRUE(rig.line_released());
  const auto rx = rig.modem().receptions();
  ASSERT_EQ(rx.size(), 1u) << rig.modem_log();
  EXPECT_EQ(rig.exchange_bytes(), stored(rx[0].before_event()));
  // The console names the end code after <DLE> and ends that line with CR LF, not with the LF CR
  // of most console lines.
  EXPECT_NE(r.out.find(std::string("****  Exit with <DLE>") + c.event + "\r\n"), std::string::npos)
      << r.out;
  // The greeting went out whole.
  const auto tx = rig.modem().transmissions();
  ASSERT_GE(tx.size(), 1u);
  // The expected transmission is the greeting with each DLE ETX before its last two bytes turned
  // into DLE 'a'. Only the closing DLE ETX stays, because the loop stops at i + 2 < size.
  std::vector<uint8_t> greeting = e2e::voice_message(e2e::voice_samples(700));
  for (size_t i = 0; i + 2 < greeting.size(); ++i)
    if (greeting[i] == 0x10 && greeting[i + 1] == 0x03) greeting[i + 1] = 'a';
  EXPECT_EQ(tx[0].bytes, greeting);
  // The flow's commands appear in order.
  const auto sent = rig.modem().command_texts();
  // Each expected command is sought from the position where the previous one was found. A command
  // that is missing or out of order leaves at at the end of sent, and the check fails.
  size_t at = 0;
  for (const std::string& cmd : c.commands) {
    while (at < sent.size() && sent[at] != cmd) ++at;
    EXPECT_LT(at, sent.size()) << "missing " << cmd << "\n" << rig.modem_log();
  }
}

// Each case is named by its name field, so the output reads
// Families/KorvaRecord.StoresTheCallerUpToTheEndEvent/plus.
INSTANTIATE_TEST_SUITE_P(
    Families, KorvaRecord,
    ::testing::Values(Recording{"plus",
                                "020N-COM7",
                                "+FCLASS=0",
                                '#',
                                {"AT +VSD=128,20\r", "AT L2\r", "AT +FCLASS=0\r",
                                 "AT+fclass=8;+VIP;+VLS=1;+vsd=128,0\r", "AT +VSM=131\r",
                                 "AT +VTX\r", "AT +VTS=[1060,,120]\r", "AT +vsd=128,35\r",
                                 "AT +VRX\r", "AT +VTS=[1060,,120]\r", "AT +FCLASS=0\r",
                                 "AT H0\r"}},
                      Recording{"hash",
                                "000N-COM7",
                                "AT L2",
                                'q',
                                {"AT #VSD=1 #VSP=15 #VSS=2\r", "AT L2\r", "ATA\r", "AT #VTX\r",
                                 "AT #VTS=[880,0,10]\r", "AT #VRX\r", "AT #VTS=[880,0,10]\r",
                                 "AT #CLS=0\r", "AT H0\r"}},
                      Recording{"local",
                                "021N-COM7",
                                "never",
                                '#',
                                {"AT +VSD=128,20\r", "AT L2\r", "AT +VLS=4 ;+VSD=128,0\r",
                                 "AT +VSM=131\r", "AT +VTX\r", "AT +VLS=6 ;+VSD=128,35 ;+VIT=20\r",
                                 "AT +VSM=131\r", "AT +VRX\r", "AT +FCLASS=0\r", "AT H0\r"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The pattern carries no end event and stops after 3000 bytes, so the reception must end on
// KORVA's own time-out, not on a DLE code.
TEST(KorvaRecordStream, ACallerWhoseStreamStopsIsStoredAfterTheTimeOut) {
  Rig rig;
  ASSERT_TRUE(
      rig.start_modem("ring = on\nring.after_command = +FCLASS=0\nring.delay_ms = 500\n"
                      "rx.1.pattern = hex 41 42 43\nrx.1.stop_after = 3000\n"));
  rig.write_params();
  rig.write_exchange(e2e::voice_message(e2e::voice_samples(300)));
  const auto r = rig.run_korva({"020N-COM7"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(rig.completed());
  EXPECT_TRUE(rig.line_released());
  const auto rx = rig.modem().receptions();
  ASSERT_EQ(rx.size(), 1u);
  EXPECT_EQ(rx[0].sent.size(), 3000u);
  // The pattern has no 0x10, so nothing is trimmed: the file holds the 3000 bytes plus DLE ETX,
  // 3002 in all, while the console counts 3000.
  EXPECT_EQ(rig.exchange_bytes(), stored(rx[0].sent));
  EXPECT_NE(r.out.find("****  Vocal message contains 3000 characters  ****\n\r"),
            std::string::npos);
}

}  // namespace
