#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "korva-voice/coding.h"

namespace kv {

// What coded bytes must avoid, and why.
enum class Guard {
  none,
  // KORVA's loader turns a 0x03 that follows a data 0x10 into 'a'.
  message,
  // Prompts are played raw: a 0x10 would reach the modem as a command.
  prompt,
};

struct Coded {
  std::vector<uint8_t> data;  // unshielded
  size_t moved = 0;           // samples put on another level to keep the guard
};

// Codes samples in [-1, 1] at the nearest level (after TPDF dither for the
// 8-bit linear codings); a level the guard forbids gives way to the nearest
// allowed one.
[[nodiscard]] Coded encode(const std::vector<float>& x, const Levels& levels, Guard guard);

// Whole samples of `data` whose shielded form with its DLE ETX fits in `limit` bytes.
[[nodiscard]] size_t samples_that_fit(const std::vector<uint8_t>& data, int bytes_per_sample,
                                      size_t limit);

}  // namespace kv
