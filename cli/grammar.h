#pragma once
// The command-line grammar of korva-voice and korva-dispatch (korva-probe
// follows it by hand): "--name value" or "--name=value", flags without a
// value, operands anywhere, "--" ends the options, "--help" or "-h" after a
// command asks for its help. Bad usage is one line "PROGRAM: REASON", the line
// "Try 'PROGRAM [COMMAND] --help' for more information." and exit code 2.
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

constexpr int kUsageExit = 2;

// Bad usage; what() is the reason.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The names of a command's options, with their dashes ("--rate").
struct OptionNames {
  std::set<std::string> valued;
  std::set<std::string> flags;
};

struct Words {
  std::vector<std::string> operands;
  std::map<std::string, std::vector<std::string>> values;  // every occurrence, in order
  std::set<std::string> flags;
  bool help = false;
};

// Throws UsageError: unknown option, a valued option without its value, a
// flag given a value.
[[nodiscard]] Words parse(const std::vector<std::string>& words, const OptionNames& names);

// The two lines of a usage error; `command` is "PROGRAM" or "PROGRAM COMMAND".
[[nodiscard]] std::string usage_error_text(const std::string& command, const std::string& reason);

}  // namespace cli
