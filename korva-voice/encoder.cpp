/*
 * Codes float samples as bytes at the nearest level of a coding, with fixed-seed TPDF dither for
 * u8 and s8. A sample whose bytes the guard forbids is moved to the nearest allowed level, and
 * each move is counted. The guard check carries the previous output byte from sample to sample,
 * since a DLE followed by an ETX can span two samples. samples_that_fit counts how much unshielded
 * data fits a byte limit once each DLE is doubled and a closing DLE ETX is added.
 */
#include "korva-voice/encoder.h"

#include <cmath>
#include <random>

#include "korva-voice/voice_stream.h"

namespace kv {

namespace {

// Checks the code's bytes in stream order. prev is the last byte already written (-1 at the
// start), so a pair split across samples is also caught: after a 0x10, a u8 code 0x03 is refused
// under Guard::message.
bool allowed(Guard guard, int prev, uint32_t code, Coding coding) {
  uint8_t bytes[2] = {static_cast<uint8_t>(code & 0xff), static_cast<uint8_t>(code >> 8)};
  const int n = bytes_per_sample(coding);
  for (int i = 0; i < n; ++i) {
    if (guard == Guard::prompt && bytes[i] == kDle) return false;
    if (guard == Guard::message && bytes[i] == kEtx && prev == kDle) return false;
    prev = bytes[i];
  }
  return true;
}

}  // namespace

Coded encode(const std::vector<float>& x, const Levels& levels, Guard guard) {
  Coded out;
  const Coding coding = levels.coding();
  out.data.reserve(x.size() * static_cast<size_t>(bytes_per_sample(coding)));
  // A fixed seed: the same input gives the same file.
  std::minstd_rand rng(0x4b56u);
  // Two uniform values in [-0.5, 0.5) from one draw: their sum is TPDF.
  const auto tpdf = [&rng] {
    const uint32_t r = static_cast<uint32_t>(rng());
    return (static_cast<float>(r & 0x7fff) + static_cast<float>((r >> 15) & 0x7fff)) / 32768.0f -
           1.0f;
  };
  const bool dither = is_dithered(coding);
  // Dither spans one 8-bit step each way: tpdf gives [-1, 1), so the target moves by less than one
  // level.
  const float lsb = 1.0f / 128.0f;
  int prev = -1;
  for (float v : x) {
    const float target = dither ? v + tpdf() * lsb : v;
    size_t index = levels.nearest(target);
    if (guard != Guard::none && !allowed(guard, prev, levels.code_at(index), coding)) {
      // The nearest allowed level on either side.
      size_t best = index;
      float best_distance = INFINITY;
      // The condition lo-- > 0 walks downward from index - 1 and stops after index 0.
      for (size_t lo = index; lo-- > 0;)
        if (allowed(guard, prev, levels.code_at(lo), coding)) {
          best = lo, best_distance = std::fabs(target - levels.value_at(lo));
          break;
        }
      for (size_t hi = index + 1; hi < levels.count(); ++hi)
        if (allowed(guard, prev, levels.code_at(hi), coding)) {
          // Only the first allowed level on each side is weighed. The upper one must be strictly
          // closer to win, so a tie keeps the lower.
          if (std::fabs(levels.value_at(hi) - target) < best_distance) best = hi;
          break;
        }
      index = best;
      ++out.moved;
    }
    const uint32_t code = levels.code_at(index);
    levels.put(code, out.data);
    // prev takes the last byte written, which for s16le is the high byte.
    prev = out.data.back();
  }
  return out;
}

size_t samples_that_fit(const std::vector<uint8_t>& data, int bytes_per_sample, size_t limit) {
  size_t size = 2;  // the closing DLE ETX
  size_t bytes = 0;
  while (bytes < data.size()) {
    // With limit 5 and data 10 01 01, the size goes 2, then 4 for the doubled DLE, then 5; the
    // next byte would make 6, so 2 bytes fit.
    const size_t next = size + (data[bytes] == kDle ? 2 : 1);
    if (next > limit) break;
    size = next;
    ++bytes;
  }
  // The division drops a half sample at the cut: 2 bytes of s16le make 1 sample.
  return bytes / static_cast<size_t>(bytes_per_sample);
}

}  // namespace kv
