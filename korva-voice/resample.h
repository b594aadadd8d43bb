#pragma once
#include <vector>

namespace kv {

// High-quality resampling with libsoxr. The result has exactly
// round(n * to / from) samples.
[[nodiscard]] std::vector<float> resample(const std::vector<float>& in, int from, int to);

}  // namespace kv
