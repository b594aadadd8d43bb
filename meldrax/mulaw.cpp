#include "meldrax/mulaw.h"

#include <algorithm>

namespace meldrax {

int32_t expand_mulaw(uint8_t u) {
  const unsigned c = static_cast<uint8_t>(~u);
  const unsigned e = (c >> 4) & 7;
  const int32_t m = static_cast<int32_t>(c & 15);
  const int32_t magnitude = (m << (e + 3)) + segment_base[e];
  return (c & 0x80) ? -magnitude : magnitude;
}

void convert_buffer(std::span<uint8_t> samples) {
  for (uint8_t& s : samples) {
    const int32_t v = std::clamp(expand_mulaw(s), int32_t{-32768}, int32_t{32767});
    // The high byte of the offset-binary 16-bit sample; the shift rounds down.
    s = static_cast<uint8_t>((v + 32768) >> 8);
  }
}

}  // namespace meldrax
