/*
 * Turns decoded audio into a message file that fits KORVA's buffer. prepare resamples to the
 * target rate, then either normalises or collects warnings about clipping and quiet speech.
 * make_message encodes the prepared samples and counts how many fit under kMessageLimit. When they
 * don't all fit, it either throws with the duration that fits or keeps only those samples and
 * encodes them again. The shielded bytes, sample count and count of moved samples go into the
 * Message.
 */
#include "korva-voice/message_maker.h"

#include <cstdio>
#include <stdexcept>

#include "korva-voice/encoder.h"
#include "korva-voice/levels.h"
#include "korva-voice/resample.h"
#include "korva-voice/voice_stream.h"

namespace kv {

namespace {

// Normalising aims the active speech level at -20 dBFS with peaks at or under -1 dBFS, and
// unnormalised speech under -35 dBFS draws a warning.
constexpr double kTargetLevelDb = -20.0;
constexpr double kPeakLimitDb = -1.0;
constexpr double kQuietDb = -35.0;

}  // namespace

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

std::vector<float> prepare(const Audio& audio, int rate, bool normalize,
                           std::vector<std::string>* warnings) {
  std::vector<float> x = resample(audio.samples, audio.rate, rate);
  if (normalize) {
    const float gain = normalize_gain(x, rate, kTargetLevelDb, kPeakLimitDb);
    for (float& v : x) v *= gain;
    return x;
  }
  // A null warnings pointer skips the clipping and level measurements altogether.
  if (!warnings) return x;
  if (const size_t clipped = clipped_samples(x))
    warnings->push_back(std::to_string(clipped) + " samples clip at full scale");
  const double level = active_level_dbfs(x, rate);
  if (level < kQuietDb)
    warnings->push_back("speech level " + db_text(level) +
                        " is under -35 dBFS (--normalize raises it)");
  return x;
}

Message make_message(const Audio& audio, const MessageOptions& options) {
  Message m;
  const std::vector<float> x = prepare(audio, options.rate, options.normalize, &m.warnings);
  const Levels levels(options.coding);
  Coded coded = encode(x, levels, Guard::message);
  const int width = bytes_per_sample(options.coding);
  const size_t fit = samples_that_fit(coded.data, width, kMessageLimit);
  // The sample count is whole samples of `width` bytes each, the unit that `fit` is compared in.
  m.samples = coded.data.size() / static_cast<size_t>(width);
  if (fit < m.samples) {
    if (!options.cut) {
      // The error gives the full shielded size, DLE ETX included, and the time that fits; for
      // example, fit = 400000 samples at 8000 Hz prints "50.000 s".
      const size_t size = shield(coded.data).size();
      // An input read only in part is longer still than its part.
      throw std::runtime_error("message too long: " + std::string(audio.cut_short ? "over " : "") +
                               std::to_string(size) + " bytes with its DLE ETX, over " +
                               std::to_string(kMessageLimit) + "; " +
                               seconds_text(static_cast<double>(fit) / options.rate) + " fits as " +
                               coding_name(options.coding) + " at " + std::to_string(options.rate) +
                               " Hz (--cut cuts it there)");
    }
    coded.data.resize(fit * static_cast<size_t>(width));
    m.samples = fit;
    m.was_cut = true;
    // Moves past the cut are not in the file.
    coded = encode(std::vector<float>(x.begin(), x.begin() + static_cast<long>(fit)), levels,
                   Guard::message);
  }
  // moved and the file both come from the final encoding, so after a cut they describe only the
  // kept samples.
  m.moved = coded.moved;
  m.file = shield(coded.data);
  return m;
}

}  // namespace kv
