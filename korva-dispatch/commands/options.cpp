/*
 * Adapts cli::parse to the commands. It builds dashed option names from an OptionSpec, parses, and
 * strips the dashes back off to fill ParsedArgs. It also parses bounded decimal counts and alert
 * IDs.
 */
#include "korva-dispatch/commands/options.h"

#include "cli/grammar.h"

namespace dispatch {

std::optional<std::string> ParsedArgs::last(const std::string& name) const {
  const auto it = values.find(name);
  // An option with no recorded occurrence counts as not given, just as an absent one does.
  if (it == values.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

std::variant<ParsedArgs, std::string> parse_args(const std::vector<std::string>& args,
                                                 const OptionSpec& spec) {
  cli::OptionNames names;
  for (const std::string& name : spec.with_value) names.valued.insert("--" + name);
  // "help" is left out because cli::parse reports --help and -h through words.help, which is
  // turned back into the flag further down.
  for (const std::string& name : spec.flags)
    if (name != "help") names.flags.insert("--" + name);
  cli::Words words;
  try {
    words = cli::parse(args, names);
  } catch (const cli::UsageError& e) {
    // The parser's usage message becomes the refusal reason, so callers never see an exception.
    return e.what();
  }
  ParsedArgs out;
  out.positional = std::move(words.operands);
  // substr(2) drops the leading "--", so "--db" is stored as "db", the key that last() and has()
  // look up.
  for (auto& [name, list] : words.values) out.values[name.substr(2)] = std::move(list);
  for (const std::string& name : words.flags) out.flags.insert(name.substr(2));
  if (words.help) out.flags.insert("help");
  return out;
}

std::optional<long long> parse_count(const std::string& text, long long min, long long max) {
  // At most 18 digits: 999999999999999999 is below the long long maximum, so the accumulation
  // below cannot overflow. Empty text, signs and spaces are all refused.
  if (text.empty() || text.size() > 18) return std::nullopt;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v < min || v > max) return std::nullopt;
  return v;
}

std::optional<int64_t> alert_id(const std::string& text) {
  // IDs run from 1 to eighteen nines, so "0" is refused, while "007" is accepted as 7.
  const auto n = parse_count(text, 1, 999999999999999999LL);
  if (!n) return std::nullopt;
  return *n;
}

}  // namespace dispatch
