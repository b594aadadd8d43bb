#pragma once
#include <string>
#include <vector>

namespace kv {

// Level of a signal in dBFS (a full-scale sine is -3 dBFS RMS); -inf for silence.
[[nodiscard]] double rms_dbfs(const std::vector<float>& x);
[[nodiscard]] double peak_dbfs(const std::vector<float>& x);
// RMS over the active part: 10 ms frames within 40 dB of the loudest frame,
// so pauses do not pull the level of speech down.
[[nodiscard]] double active_level_dbfs(const std::vector<float>& x, int rate);
// The gain that brings the active level to `target_db` with peaks at or
// below `peak_db`; the peak limit wins where both cannot hold.
[[nodiscard]] float normalize_gain(const std::vector<float>& x, int rate, double target_db,
                                   double peak_db);
// Samples at or beyond full scale.
[[nodiscard]] size_t clipped_samples(const std::vector<float>& x);
// "-12.3 dBFS", or "-inf dBFS" for silence.
[[nodiscard]] std::string db_text(double db);

}  // namespace kv
