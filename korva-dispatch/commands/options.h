#pragma once
// A command's options, in the grammar of cli::parse: --name VALUE, --name=VALUE, --flag,
// "--" before operands that start with a dash; --help or -h sets the flag "help".
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace dispatch {

struct ParsedArgs {
  std::map<std::string, std::vector<std::string>> values;  // every occurrence, in order
  std::set<std::string> flags;
  std::vector<std::string> positional;

  std::optional<std::string> last(const std::string& name) const;
  bool has(const std::string& name) const { return flags.count(name) > 0; }
};

struct OptionSpec {
  std::set<std::string> with_value;  // names without the dashes
  std::set<std::string> flags;
};

// The parsed arguments, or the reason they are refused (a usage error).
[[nodiscard]] std::variant<ParsedArgs, std::string> parse_args(const std::vector<std::string>& args,
                                                               const OptionSpec& spec);

// A whole number in [min, max], or nothing.
[[nodiscard]] std::optional<long long> parse_count(const std::string& text, long long min,
                                                   long long max);

// An alert's ID as status and cancel take it, or nothing.
[[nodiscard]] std::optional<int64_t> alert_id(const std::string& text);

}  // namespace dispatch
