#pragma once
#include <array>
#include <cstdint>
#include <span>

namespace meldrax {

// Where the magnitude of each mu-law segment e starts: 132 * (2^e - 1).
inline constexpr std::array<int32_t, 8> segment_base = {0, 132, 396, 924, 1980, 4092, 8316, 16764};

// The signed 16-bit linear value of one mu-law byte, -32124 ... 32124.
int32_t expand_mulaw(uint8_t u);

// Turns mu-law samples in place into unsigned 8-bit linear samples (offset
// binary, silence at 0x80).
void convert_buffer(std::span<uint8_t> samples);

}  // namespace meldrax
