#pragma once
// The --help, -h and --version answers that every program gives alike.
#include <optional>

namespace platform {

// When the whole first argument is --help or -h (prints `usage`) or --version
// (prints `version_line`), writes the answer to standard output and gives exit
// code 0. Any other command line: std::nullopt, with nothing printed.
[[nodiscard]] std::optional<int> answer_standard_option(int argc, const char* const* argv,
                                                        const char* usage,
                                                        const char* version_line);

}  // namespace platform
