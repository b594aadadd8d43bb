#include "korva/voice/voice_files.h"

#include <algorithm>
#include <cstring>

#include "korva/core/console_text.h"
#include "korva/core/run_context.h"
#include "platform/files.h"

namespace korva {

namespace {

// Length of the run of DLE bytes that ends just before `end`.
size_t dle_run_before(const std::vector<uint8_t>& d, size_t end) {
  size_t run = 0;
  while (run < end && d[end - 1 - run] == DLE) ++run;
  return run;
}

}  // namespace

void shape_message(std::vector<uint8_t>& d, size_t file_size) {
  const size_t limit = kVoiceLimit;
  size_t n = std::min(d.size(), file_size);
  // Terminated only by a DLE ETX whose DLE opens a pair of its own.
  const bool terminated = n >= 2 && n == file_size && d[n - 1] == ETX && d[n - 2] == DLE &&
                          dle_run_before(d, n - 1) % 2 == 1;
  if (!terminated) {
    if (n + 2 > limit) n = limit - 2;
    // An unpaired DLE at the very end would make DLE DLE of the terminator.
    if (dle_run_before(d, n) % 2 == 1) --n;
    d.resize(n);
    d.push_back(DLE);
    d.push_back(ETX);
  } else {
    d.resize(n);
  }
  // No early end: a DLE ETX before the final pair becomes DLE 'a'.
  for (size_t i = 0; i + 2 < d.size(); ++i)
    if (d[i] == DLE && d[i + 1] == ETX) d[i + 1] = 'a';
}

bool load_message(RunContext& ctx) {
  VoiceBuffer& v = ctx.voice;
  std::string name = ctx.code_pending() ? ctx.cfg.code_path : ctx.cfg.exchange_path;
  if (v.message_suffix) name += "_" + *v.message_suffix;
  size_t total = 0;
  auto data = platform::read_file(name, kVoiceLimit, &total);
  if (!data) return false;
  shape_message(*data, total);
  std::memcpy(v.voice_buffer.data(), data->data(), data->size());
  v.voice_length = static_cast<int>(data->size());
  return true;
}

void load_prompt(RunContext& ctx, const std::string& name) {
  VoiceBuffer& v = ctx.voice;
  const size_t start = static_cast<size_t>(std::max(v.voice_length, 0));
  // Room is kept for the DLE ETX that closes the sequence.
  const size_t room = start < kVoiceLimit - 2 ? kVoiceLimit - 2 - start : 0;
  size_t total = 0;
  auto data = platform::read_file(name, room + 2, &total);
  if (!data) {
    ctx.console.err(framed("Cannot open verif file " + name));
    return;
  }
  // The last two bytes of a prompt are a trailer that is never played.
  const size_t body = total >= 2 ? total - 2 : 0;
  const size_t keep = std::min({body, room, data->size()});
  if (keep > 0) std::memcpy(v.voice_buffer.data() + start, data->data(), keep);
  v.voice_length = static_cast<int>(start + keep);
}

}  // namespace korva
