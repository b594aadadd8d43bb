#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "korva-voice/audio_io.h"
#include "korva-voice/coding.h"

namespace kv {

// Audio read past the longest message or prompt: enough to tell that the
// input goes on, and for the resampler's filter to see past the cut.
constexpr double kReadPastLimitSeconds = 0.1;

struct MessageOptions {
  Coding coding = Coding::u8;
  int rate = 8000;
  bool normalize = false;
  bool cut = false;  // cut what does not fit instead of refusing
};

struct Message {
  std::vector<uint8_t> file;  // shielded, DLE ETX at the end
  size_t samples = 0;
  size_t moved = 0;      // samples moved off a 0x03 after a data 0x10
  bool was_cut = false;  // --cut shortened it
  std::vector<std::string> warnings;
};

// Audio to a message file that KORVA loads unchanged. Throws
// std::runtime_error when it does not fit and cutting was not asked for.
[[nodiscard]] Message make_message(const Audio& audio, const MessageOptions& options);

// Mono audio at `rate`: resampled, and normalised when asked; warnings on
// clipping and a low level when not normalised.
[[nodiscard]] std::vector<float> prepare(const Audio& audio, int rate, bool normalize,
                                         std::vector<std::string>* warnings);

// "1.234 s"
[[nodiscard]] std::string seconds_text(double seconds);

}  // namespace kv
