#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/grammar.h"
#include "korva-voice/coding.h"

namespace kv {

// Bad usage: exit code 2, the reason and the pointer to the command's help.
using cli::UsageError;

struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // "--rate" -> "8000"
  std::set<std::string> flags;                // "--normalize"
  bool has(const std::string& flag) const { return flags.count(flag) > 0; }
};

// Options may come anywhere after the command, in the grammar of cli::parse;
// "--help" (or "-h") is a flag of every command. The last value of an option given twice counts.
[[nodiscard]] Args parse_args(const std::vector<std::string>& words,
                              const std::set<std::string>& valued,
                              const std::set<std::string>& flags);

// "--rate", 4000-48000 Hz; `fallback` when absent.
[[nodiscard]] int rate_option(const Args& args, int fallback);
// "--coding", required.
[[nodiscard]] Coding coding_option(const Args& args);
// Exactly `count` positional arguments, named in the error.
void expect_positional(const Args& args, const std::vector<std::string>& names);

}  // namespace kv
