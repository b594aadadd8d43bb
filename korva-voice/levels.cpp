/*
 * Measures the level of float samples, where full scale is ±1.0, in dBFS and derives a gain from
 * it. active_level_dbfs splits the signal into frames of rate/100 samples and averages only the
 * energy of frames within 40 dB of the loudest. normalize_gain aims that level at a target and
 * then caps the gain so the peak stays under its limit. Silence comes out as negative infinity
 * throughout.
 */
#include "korva-voice/levels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kv {

namespace {

// Zero amplitude gives -infinity, which db_text prints as "-inf dBFS" and which makes
// normalize_gain return a gain of 1.
double to_db(double amplitude) {
  return amplitude > 0 ? 20.0 * std::log10(amplitude) : -std::numeric_limits<double>::infinity();
}

double peak(const std::vector<float>& x) {
  double p = 0;
  for (float v : x) p = std::max(p, static_cast<double>(std::fabs(v)));
  return p;
}

}  // namespace

double rms_dbfs(const std::vector<float>& x) {
  if (x.empty()) return to_db(0);
  double sum = 0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return to_db(std::sqrt(sum / static_cast<double>(x.size())));
}

double peak_dbfs(const std::vector<float>& x) { return to_db(peak(x)); }

double active_level_dbfs(const std::vector<float>& x, int rate) {
  // At 8000 Hz a frame is 80 samples (10 ms), and rates under 100 Hz get one-sample frames. The
  // last frame may be shorter and is averaged over its own length.
  const size_t frame = std::max<size_t>(1, static_cast<size_t>(rate / 100));
  std::vector<double> energy;
  for (size_t start = 0; start < x.size(); start += frame) {
    const size_t end = std::min(x.size(), start + frame);
    double sum = 0;
    for (size_t i = start; i < end; ++i) sum += static_cast<double>(x[i]) * x[i];
    energy.push_back(sum / static_cast<double>(end - start));
  }
  if (energy.empty()) return to_db(0);
  const double loudest = *std::max_element(energy.begin(), energy.end());
  // All-zero input gets here: every frame has zero energy, and a zero floor would let every frame
  // count.
  if (loudest <= 0) return to_db(0);
  const double floor = loudest * 1e-4;  // 40 dB below the loudest frame
  double sum = 0;
  size_t n = 0;
  for (double e : energy)
    if (e >= floor) sum += e, ++n;
  // n is at least 1, because the loudest frame always passes its own floor.
  return 10.0 * std::log10(sum / static_cast<double>(n));
}

float normalize_gain(const std::vector<float>& x, int rate, double target_db, double peak_db) {
  const double level = active_level_dbfs(x, rate);
  const double p = peak(x);
  if (!std::isfinite(level) || p <= 0) return 1.0f;
  // Example: an active level of -32 dBFS with a target of -20 gives 10^(12/20) ≈ 3.98. With a peak
  // of 0.5 and a -1 dB limit (≈ 0.891), 0.5 × 3.98 ≈ 1.99 is over the limit, so the gain becomes
  // 0.891 / 0.5 ≈ 1.78.
  double gain = std::pow(10.0, (target_db - level) / 20.0);
  const double peak_limit = std::pow(10.0, peak_db / 20.0);
  if (p * gain > peak_limit) gain = peak_limit / p;
  return static_cast<float>(gain);
}

size_t clipped_samples(const std::vector<float>& x) {
  // 16-bit full scale counts as clipped: a source that was clipped sits there.
  return static_cast<size_t>(std::count_if(
      x.begin(), x.end(), [](float v) { return std::fabs(v) >= 32767.0f / 32768.0f; }));
}

std::string db_text(double db) {
  if (!std::isfinite(db)) return "-inf dBFS";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dBFS", db);
  return text;
}

}  // namespace kv
