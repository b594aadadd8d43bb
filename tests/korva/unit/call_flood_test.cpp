// A modem that floods bytes while a message plays cannot hold the stream up.
#include <gtest/gtest.h>

#include "korva/call/dtmf_entry.h"
#include "korva/call/playback.h"
#include "tests/support/fake_modem.h"
#include "tests/support/flow_helpers.h"

using namespace korva;

namespace {

TEST(CallFlood, KeyWatchGivesUpOnAnEndlessDrain) {
  fake::Rig rig;
  rig.ready("+");
  rig.modem.flood_byte = 'A';  // noise without a DLE, for as long as the transmission runs
  auto& v = rig.ctx.voice;
  v.voice_length = 402;
  for (int i = 0; i < 400; ++i) v.voice_buffer[i] = 'm';
  v.voice_buffer[400] = 0x10;
  v.voice_buffer[401] = 0x03;
  within(std::chrono::seconds(60), [&] { static_cast<void>(play_message(rig.ctx)); });
  ASSERT_EQ(rig.modem.transmissions.size(), 2u);
  EXPECT_EQ(rig.modem.transmissions[0], std::string(400, 'm') + "\x10\x03")
      << "every chunk went out despite the noise";
  EXPECT_EQ(rig.ctx.call.dtmf_entry, "");
}

}  // namespace
