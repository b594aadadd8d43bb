#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "korva-voice/coding.h"

namespace kv {

// Every way KORVA's message loader would treat this file differently from a
// message that is played exactly as written: one line per kind of problem.
[[nodiscard]] std::vector<std::string> message_problems(const std::vector<uint8_t>& file);

// The same for a prompt file, which KORVA plays raw without its last two bytes.
[[nodiscard]] std::vector<std::string> prompt_problems(const std::vector<uint8_t>& file,
                                                       const Levels& levels);

}  // namespace kv
