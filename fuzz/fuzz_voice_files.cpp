// load_message and load_prompt on arbitrary files.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "testing/fuzz_rig.h"
#include "voice/voice_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/korva-fuzz-XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  const std::string path = dir + "/voice";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  FuzzRig r(nullptr, 0);
  RunContext& ctx = r.ctx();
  ctx.cfg.code_required = false;
  ctx.cfg.exchange_path = path;
  load_message(ctx);
  const VoiceBuffer& v = ctx.voice;
  if (v.voice_length < 2 || v.voice_length > kVoiceLimit) __builtin_trap();
  if (v.voice_buffer[v.voice_length - 2] != 0x10 || v.voice_buffer[v.voice_length - 1] != 0x03)
    __builtin_trap();
  // The final DLE opens a pair of its own.
  int run = 0;
  while (run < v.voice_length - 1 && v.voice_buffer[v.voice_length - 2 - run] == 0x10) ++run;
  if (run % 2 != 1) __builtin_trap();
  // No DLE ETX before the end, once DLE pairs are read in order.
  for (int i = 0; i < v.voice_length - 2;) {
    if (v.voice_buffer[i] == 0x10) {
      if (v.voice_buffer[i + 1] == 0x03) __builtin_trap();
      i += 2;
    } else {
      ++i;
    }
  }
  ctx.voice.voice_length = 0;
  for (int i = 0; i < 3; ++i) load_prompt(ctx, path);
  if (ctx.voice.voice_length < 0 || ctx.voice.voice_length > kVoiceLimit - 2) __builtin_trap();
  std::remove(path.c_str());
  return 0;
}
