#pragma once
// KORVA's answers to --help, -h and --version.
#include <optional>

// When the whole first argument is --help, -h or --version, prints the answer on
// standard output and gives the exit code; nothing else has been read or touched
// by then. Any other command line is a run: std::nullopt.
namespace korva {

[[nodiscard]] std::optional<int> answer_help_or_version(int argc, const char* const* argv);

}  // namespace korva
