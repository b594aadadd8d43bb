// load_message and load_prompt on arbitrary files.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/fuzz_rig.h"
#include "korva/voice/voice_files.h"

using namespace korva;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One file, rewritten for every input, on a memory file system where there is one.
  static const std::string path = [] {
    char tmpl[] = "/dev/shm/korva-fuzz-XXXXXX";
    char fallback[] = "/tmp/korva-fuzz-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) dir = mkdtemp(fallback);
    static std::string name = std::string(dir ? dir : ".") + "/voice";
    std::atexit([] {
      std::remove(name.c_str());
      std::remove(name.substr(0, name.size() - 6).c_str());
    });
    return name;
  }();
  // Rewritten in place through one descriptor: opening it anew costs more than the load.
  // It is cut only when the new input is shorter than the last one.
  static const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  static size_t file_size = 0;
  if (fd < 0) return 0;
  const size_t before = file_size;
  file_size = before > size ? before : size;  // as far as a write may reach
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  if (size < before) {
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) return 0;
    file_size = size;
  }
  FuzzRig r(nullptr, 0);
  RunContext& ctx = r.ctx();
  ctx.cfg.code_required = false;
  ctx.cfg.exchange_path = path;
  if (!load_message(ctx)) __builtin_trap();  // the file was just written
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
  // Prompts append behind what the buffer holds: here the message, and once
  // more for inputs of odd size, which reaches the limit with large files.
  const int prompts = 1 + static_cast<int>(size & 1);
  for (int i = 0; i < prompts; ++i) load_prompt(ctx, path);
  if (ctx.voice.voice_length < 0 || ctx.voice.voice_length > kVoiceLimit - 2) __builtin_trap();
  return 0;
}
