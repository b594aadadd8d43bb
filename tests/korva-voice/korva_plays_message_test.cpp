// KORVA plays a message made by korva-voice, and the modem receives exactly its bytes.
#include <gtest/gtest.h>

#include "tests/korva-voice/tool_run.h"
#include "tests/support/korva_harness.h"

namespace {

TEST(KorvaPlaysMessage, TheModemReceivesExactlyTheFile) {
  e2e::Rig rig;
  ASSERT_TRUE(
      rig.start_modem("event.1.when = command VTS\nevent.1.delay_ms = 1500\nevent.1.do = keys 1*\n"
                      "event.1.gap_ms = 200\n"));
  rig.write_params();
  // Samples on the levels of 0x10 and 0x03, so the file holds DLE DLE and
  // would hold DLE DLE ETX had the coder not moved those samples.
  std::vector<float> x;
  for (int i = 0; i < 6000; ++i) x.push_back(i % 2 ? (3 - 128) / 128.0f : (16 - 128) / 128.0f);
  kvtest::write_wav(rig.dir().at("hostile.wav"), x, 8000);
  const std::string exchange = rig.exchange_name();
  const int made = kvtest::shell("cd '" + rig.dir().path() + "' && " + KORVA_VOICE_BIN +
                                 " message hostile.wav " + exchange + " --coding u8 >/dev/null");
  ASSERT_EQ(made, 0);
  const std::vector<uint8_t> message = rig.exchange_bytes();
  ASSERT_GT(std::count(message.begin(), message.end(), 0x10), 1000);

  const auto r = rig.run_korva({"020N-COM7", "0123456"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(rig.exchange(), "$1*$\n");
  const auto tx = rig.modem().transmissions();
  ASSERT_GE(tx.size(), 1u) << rig.modem_log();
  EXPECT_TRUE(tx[0].ended);
  EXPECT_EQ(tx[0].bytes, message);
}

}  // namespace
