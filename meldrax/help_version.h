#pragma once
// MELDRAX's answers to --help, -h and --version.
#include <optional>

namespace meldrax {

// When the whole first argument is --help, -h or --version, prints the answer on
// standard output and gives the exit code; no prompt file has been touched by
// then. Any other command line is a conversion run: std::nullopt.
[[nodiscard]] std::optional<int> answer_help_or_version(int argc, const char* const* argv);

}  // namespace meldrax
