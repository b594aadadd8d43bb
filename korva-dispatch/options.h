#pragma once
// Command-line options of the form --name VALUE, --name=VALUE or --flag.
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

// The parsed arguments, or the reason they are refused.
[[nodiscard]] std::variant<ParsedArgs, std::string> parse_args(const std::vector<std::string>& args,
                                                               const OptionSpec& spec);

// A whole number in [min, max], or nothing.
[[nodiscard]] std::optional<long long> parse_count(const std::string& text, long long min,
                                                   long long max);

}  // namespace dispatch
