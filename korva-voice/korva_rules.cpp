#include "korva-voice/korva_rules.h"

#include <cmath>

#include "korva-voice/voice_stream.h"

namespace kv {

namespace {

// DLE bytes in a row ending just before `end`.
size_t dle_run_before(const std::vector<uint8_t>& d, size_t end) {
  size_t run = 0;
  while (run < end && d[end - 1 - run] == kDle) ++run;
  return run;
}

std::string where(size_t first, size_t count) {
  return "at byte " + std::to_string(first) + " (" + std::to_string(count) + " in all)";
}

}  // namespace

std::vector<std::string> message_problems(const std::vector<uint8_t>& d, size_t file_size) {
  std::vector<std::string> problems;
  const size_t n = d.size();
  if (file_size > kMessageLimit)
    problems.push_back("over 500000 bytes (" + std::to_string(file_size) +
                       "): KORVA plays only the first 499998 and DLE ETX");
  // Terminated only by a DLE ETX whose DLE opens a pair of its own, at the
  // file's very end.
  const bool terminated = n == file_size && n >= 2 && d[n - 1] == kEtx && d[n - 2] == kDle &&
                          dle_run_before(d, n - 1) % 2 == 1;
  if (!terminated) {
    problems.push_back("no terminator: the file does not end in DLE ETX; KORVA adds one");
    if (dle_run_before(d, n) % 2 == 1)
      problems.push_back(
          "unpaired final DLE: the file ends in a DLE without its code; KORVA drops it");
  }
  // KORVA's loader replaces every 0x03 after a 0x10 before the final pair;
  // whether that 0x10 was a DLE of its own or shielded data tells the two faults apart.
  // A terminated file keeps its last pair; otherwise every pair is scanned.
  const size_t pairs = n < 2 ? 0 : terminated ? n - 2 : n - 1;
  size_t inner = 0, inner_at = 0, data_pair = 0, data_at = 0;
  for (size_t i = 0; i < pairs; ++i) {
    if (d[i] != kDle || d[i + 1] != kEtx) continue;
    if (dle_run_before(d, i + 1) % 2 == 1) {
      if (inner++ == 0) inner_at = i;
    } else if (data_pair++ == 0) {
      data_at = i - 1;
    }
  }
  if (inner)
    problems.push_back("inner DLE ETX " + where(inner_at, inner) +
                       ": KORVA plays it as DLE 'a' instead of ending there");
  if (data_pair)
    problems.push_back("data 0x10 then 0x03 " + where(data_at, data_pair) +
                       ": KORVA turns the 0x03 into 'a'");
  return problems;
}

std::vector<std::string> prompt_problems(const std::vector<uint8_t>& d, size_t file_size,
                                         const Levels& levels) {
  std::vector<std::string> problems;
  if (file_size > kMessageLimit)
    problems.push_back("over 500000 bytes (" + std::to_string(file_size) +
                       "): KORVA plays only what fits in its buffer");
  const size_t played = d.size() >= 2 ? d.size() - 2 : 0;
  size_t dles = 0, first = 0;
  for (size_t i = 0; i < played; ++i)
    if (d[i] == kDle && dles++ == 0) first = i;
  if (dles)
    problems.push_back("0x10 in a prompt " + where(first, dles) +
                       ": played raw, the modem takes it as a command");
  // A trailer is two samples of silence, which KORVA drops unplayed.
  const size_t width = static_cast<size_t>(bytes_per_sample(levels.coding()));
  // Only a file read to its end shows its trailer.
  if (d.size() < file_size) return problems;
  bool trailer = d.size() >= 2;
  for (size_t i = d.size() >= 2 ? d.size() - 2 : 0; trailer && i < d.size(); i += width)
    trailer = std::fabs(levels.value(levels.code_of(&d[i]))) <= 1.0f / 64.0f;
  if (!trailer)
    problems.push_back(
        "missing trailer: the last two bytes are not silence; KORVA never plays them");
  return problems;
}

}  // namespace kv
