#pragma once
#include <string>

#include "korva-voice/audio_io.h"

namespace kv {

// Speaks `text` with the speech synthesiser, at the rate it synthesises at.
// `voice` empty: the default voice. Throws std::runtime_error.
[[nodiscard]] Audio speak(const std::string& text, const std::string& voice);

}  // namespace kv
