#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "korva-voice/coding.h"

namespace kv {

// Every way KORVA's message loader would treat this file differently from a
// message that is played exactly as written: one line per kind of problem.
// `file` may be only the first bytes of a longer file of `file_size` bytes, as
// KORVA itself loads no more than kMessageLimit.
[[nodiscard]] std::vector<std::string> message_problems(const std::vector<uint8_t>& file,
                                                        size_t file_size);
[[nodiscard]] inline std::vector<std::string> message_problems(const std::vector<uint8_t>& file) {
  return message_problems(file, file.size());
}

// The same for a prompt file, which KORVA plays raw without its last two bytes.
[[nodiscard]] std::vector<std::string> prompt_problems(const std::vector<uint8_t>& file,
                                                       size_t file_size, const Levels& levels);
[[nodiscard]] inline std::vector<std::string> prompt_problems(const std::vector<uint8_t>& file,
                                                              const Levels& levels) {
  return prompt_problems(file, file.size(), levels);
}

}  // namespace kv
