#pragma once
#include <string>
#include <vector>

namespace kv {

// Each command takes the words after its name and returns the exit code:
// 0 done, 2 error or bad usage (errors are thrown, with a one-line reason);
// info also returns 1 when it found a problem.
int cmd_message(const std::vector<std::string>& words);
int cmd_say(const std::vector<std::string>& words);
int cmd_prompts(const std::vector<std::string>& words);
int cmd_wav(const std::vector<std::string>& words);
int cmd_info(const std::vector<std::string>& words);

}  // namespace kv
