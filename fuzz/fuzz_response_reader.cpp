// The response reader and every wait on an arbitrary modem byte stream.
#include "korva/modem/bring_up.h"
#include "korva/modem/response_reader.h"
#include "korva/modem/serial_ops.h"
#include "korva/modem/voice_commands.h"
#include "tests/support/fuzz_rig.h"

using namespace korva;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FuzzRig f(data + 1, size - 1);
  RunContext& ctx = f.ctx();
  // Byte 0 picks the settings, e.g. 0x93 (147): speed index 147 % 3 = 0, trace on from the top
  // bit, reply time-out 1 + 9 % 4 = 2 s, and case 147 % 5 = 2, the call-progress wait.
  ctx.cfg.speed_index = data[0] % 3;
  ctx.cfg.trace = (data[0] & 0x80) != 0;
  ctx.link.response_timeout_s = 1 + (data[0] >> 4) % 4;
  switch (data[0] % 5) {
    case 0:
      static_cast<void>(wait_ok(ctx));
      break;
    case 1:
      static_cast<void>(wait_connect(ctx));
      break;
    case 2:
      static_cast<void>(wait_call_progress(ctx));
      break;
    case 3:
      static_cast<void>(bring_up_modem(ctx));
      break;
    default:
      // Eight reads in a row, so a stream can be taken through several replies.
      for (int i = 0; i < 8; ++i) static_cast<void>(read_response(ctx));
  }
  // However long a line the stream sends, the kept line must not exceed kResponseLineCapacity.
  if (ctx.link.response_line.size() > kResponseLineCapacity) __builtin_trap();
  return 0;
}
