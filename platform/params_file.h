#pragma once
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace platform {

constexpr int kParamsLines = 11;
constexpr size_t kParamsLineLimit = 79;

// One parameters line: at most 79 characters up to and including a newline,
// where a CR LF reads as the LF alone (as Windows text mode reads it, on every
// platform), then the last character dropped. A line that reads nothing is "".
std::string read_params_line(std::FILE* f);
// The eleven lines of the parameters file at `path`; nothing when it cannot be opened.
std::optional<std::vector<std::string>> read_params_file(const std::string& path);

}  // namespace platform
