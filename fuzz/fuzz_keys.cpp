// Key collection and the key watch of playback on an arbitrary byte stream.
#include "korva/call/dtmf_entry.h"
#include "korva/call/playback.h"
#include "tests/support/fuzz_rig.h"

using namespace korva;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Byte 0 holds the settings: bit 0 the "#" or "+" dialect, bit 1 no_star, bit 2 the speed index,
  // bit 3 playback rather than key collection, the high four bits the message length. The other
  // bytes are the modem's stream.
  FuzzRig f(data + 1, size - 1, data[0] & 1 ? "#" : "+");
  RunContext& ctx = f.ctx();
  ctx.cfg.no_star = data[0] & 2;
  ctx.cfg.speed_index = data[0] & 4 ? 1 : 2;
  ctx.cfg.disconnect_codes[0] = ctx.cfg.speed_index == 1 ? 'Z' : 'b';
  ctx.cfg.disconnect_codes[1] = ctx.cfg.speed_index == 1 ? 'Z' : 'd';
  ctx.call.entry_timeout_s = 3;
  if (data[0] & 8) {
    // For byte 0x38 the message is 3 * 100 + 2 = 302 bytes, with DLE ETX at 300 and 301.
    ctx.voice.voice_length = 100 * (data[0] >> 4) + 2;
    ctx.voice.voice_buffer[ctx.voice.voice_length - 2] = 0x10;
    ctx.voice.voice_buffer[ctx.voice.voice_length - 1] = 0x03;
    static_cast<void>(play_message(ctx));
  } else {
    static_cast<void>(collect_dtmf(ctx));
  }
  // The entry must stay within 199 keys whatever the stream sends.
  if (ctx.call.dtmf_entry.size() > 199) __builtin_trap();
  return 0;
}
