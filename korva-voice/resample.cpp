/*
 * Resamples mono float audio in one libsoxr call at high quality, and returns the input unchanged
 * when the rates match or it is empty.
 */
#include "korva-voice/resample.h"

#include <soxr.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace kv {

std::vector<float> resample(const std::vector<float>& in, int from, int to) {
  if (from == to || in.empty()) return in;
  const size_t want = static_cast<size_t>(
      std::llround(static_cast<double>(in.size()) * to / static_cast<double>(from)));
  // The 64 spare slots give soxr room. The output is then trimmed to what it wrote and padded with
  // zeros up to `want`, e.g. 1000 samples from 44100 to 8000 Hz gives round(181.4) = 181.
  std::vector<float> out(want + 64);
  size_t done = 0;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_error_t err = soxr_oneshot(from, to, 1, in.data(), in.size(), nullptr, out.data(),
                                        out.size(), &done, &io, &quality, nullptr);
  if (err) throw std::runtime_error(std::string("cannot resample: ") + err);
  out.resize(done);
  out.resize(want, 0.0f);
  return out;
}

}  // namespace kv
