// Whole alert calls against the virtual modem on a real pseudo-terminal.
#include <gtest/gtest.h>

#include "tests/support/korva_harness.h"

namespace {

using e2e::Params;
using e2e::Rig;

std::string text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// A message as KORVA loads it: every 0x10 0x03 before the final pair reads 0x10 'a'.
std::vector<uint8_t> loaded(std::vector<uint8_t> m) {
  for (size_t i = 0; i + 2 < m.size(); ++i)
    if (m[i] == 0x10 && m[i + 1] == 0x03) m[i + 1] = 'a';
  return m;
}

TEST(KorvaAlert, TheRoadOfOneAlertCall) {
  Rig rig;
  // The far end presses 1, 2 and star while keys are collected after the message.
  ASSERT_TRUE(
      rig.start_modem("event.1.when = command VTS\nevent.1.delay_ms = 2500\nevent.1.do = keys 12*\n"
                      "event.1.gap_ms = 200\n"));
  rig.write_params();
  const std::vector<uint8_t> message = e2e::voice_message(e2e::voice_samples(1234));
  rig.write_exchange(message);
  const auto r = rig.run_korva({"020N-COM7", "0123456"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(rig.exchange(), "$12*$\n");
  EXPECT_TRUE(rig.completed());
  EXPECT_TRUE(rig.line_released());
  const auto tx = rig.modem().transmissions();
  ASSERT_EQ(tx.size(), 2u) << rig.modem_log();
  EXPECT_EQ(text(tx[0].bytes), text(loaded(message))) << "the modem received exactly the message";
  EXPECT_EQ(text(tx[1].bytes), "\x10\x03") << "a second transmit start ended at once";
  const std::vector<std::string> expected = {"ATZ\r",
                                             "AT E1 H0 L0\r",
                                             "ATI3\r",
                                             "AT +FCLASS=8\r",
                                             "AT +VLS=0 ;+VGT=50 ;+VRA=50 ;+VRN=100\r",
                                             "AT +VSM=131\r",
                                             "AT X3\r",
                                             "ATD0123456\r",
                                             "AT +VTX\r",
                                             "AT +VTS=[1060,,120]\r",
                                             "AT +VTX\r",
                                             "AT +FCLASS=0\r",
                                             "AT H0\r"};
  EXPECT_EQ(rig.modem().command_texts(), expected) << rig.modem_log();
  const std::string size = std::to_string(message.size());
  EXPECT_NE(r.out.find("****  Vocal message contains " + size +
                       " characters  ****\n\r"
                       "****  End of Voice transmit  ****\n\r"),
            std::string::npos)
      << r.out;
}

// The modem takes the voice data at the line rate, so that the message is
// still going out when the keys come, whatever the speed of the host.
TEST(KorvaAlert, KeysDuringTheMessageStopIt) {
  Rig rig;
  ASSERT_TRUE(rig.start_modem(
      "tx.rate = 8000\nevent.1.when = tx 1 400\nevent.1.do = keys 12*\nevent.1.gap_ms = 300\n"));
  rig.write_params();
  rig.write_exchange(e2e::voice_message(e2e::voice_samples(40000)));
  const auto r = rig.run_korva({"020N-COM7", "0123456"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(rig.exchange(), "$12*$\n");
  EXPECT_TRUE(rig.line_released());
  const auto tx = rig.modem().transmissions();
  ASSERT_EQ(tx.size(), 1u);
  EXPECT_LT(tx[0].bytes.size(), 40000u) << "the message was cut short";
  // 9 s bring-up, 1 s AT X3, 6 s after dialling, 1 s after the key's DLE, 1 s tone, 2 s
  // release; besides, the line plays what the terminal still held when the key came.
  EXPECT_GE(r.seconds, 20.0);
  EXPECT_LE(r.seconds, 28.0);
}

TEST(KorvaAlert, SpeakerRunPlaysOnceAndReportsStar) {
  Rig rig;
  ASSERT_TRUE(rig.start_modem());
  rig.write_params();
  rig.write_exchange(e2e::voice_message(e2e::voice_samples(500)));
  const auto r = rig.run_korva({"020N-COM7", "SPEAKER"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(rig.exchange(), "$*$\n");
  EXPECT_TRUE(rig.line_released());
  const auto cmds = rig.modem().command_texts();
  ASSERT_GE(cmds.size(), 8u);
  EXPECT_EQ(cmds[6], "AT L3\r");
  EXPECT_EQ(cmds[7], "AT +VLS=4\r");
  EXPECT_NE(r.out.find("****  Playing on the modem SPEAKER  ****\n\r"), std::string::npos);
}

TEST(KorvaAlert, HangUpDuringTheMessageReportsB) {
  Rig rig;
  ASSERT_TRUE(rig.start_modem("tx.rate = 8000\nevent.1.when = tx 1 1000\nevent.1.do = keys b\n"));
  rig.write_params();
  rig.write_exchange(e2e::voice_message(e2e::voice_samples(40000)));
  const auto r = rig.run_korva({"020N-COM7", "0123456"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(rig.exchange(), "$b$\n");
  EXPECT_NE(r.out.find("****  telephone line is disconnected\n\r"), std::string::npos);
  EXPECT_TRUE(rig.line_released());
}

struct Outcome {
  const char* script;
  const char* marker;
};

// Test output shows the far end's script, not the bytes of the case.
void PrintTo(const Outcome& c, std::ostream* os) {
  *os << ::testing::PrintToString(std::string(c.script));
}

class KorvaCallProgress : public ::testing::TestWithParam<Outcome> {};

TEST_P(KorvaCallProgress, EndsWithItsMarker) {
  Rig rig;
  ASSERT_TRUE(rig.start_modem(GetParam().script));
  Params p;
  p.call_timeout = "3";
  rig.write_params(p);
  rig.write_exchange(e2e::voice_message(e2e::voice_samples(300)));
  const auto r = rig.run_korva({"020N-COM7", "0123456"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(rig.exchange(), GetParam().marker);
  EXPECT_TRUE(rig.completed());
  EXPECT_TRUE(rig.line_released());
  EXPECT_TRUE(rig.modem().transmissions().empty()) << "nothing is played";
}

INSTANTIATE_TEST_SUITE_P(Outcomes, KorvaCallProgress,
                         ::testing::Values(Outcome{"dial = BUSY\n", "$B$\n"},
                                           Outcome{"dial = NO DIALTONE\n", "$C$\n"},
                                           Outcome{"dial = NO DIAL TONE\n", "$C$\n"},
                                           Outcome{"dial = BLACKLISTED\n", "$E$\n"},
                                           Outcome{"dial = NUMBER BLACKLISTED\n", "$E$\n"},
                                           Outcome{"dial = NO ANSWER\n", "$A$\n"},
                                           Outcome{"dial = none\ndial.ringing = 15\n", "$A$\n"},
                                           Outcome{"dial = none\n", "$D$\n"}));

}  // namespace
