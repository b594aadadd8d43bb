/*
 * Splits a command line by an OptionSpec into repeated valued options, flags and positional words,
 * and refuses unknown or malformed options with a message. ParsedArgs::last gives the latest value
 * of a repeated option, and parse_count reads a bounded decimal count.
 */
#include "korva-dispatch/options.h"

namespace dispatch {

std::optional<std::string> ParsedArgs::last(const std::string& name) const {
  const auto it = values.find(name);
  if (it == values.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

std::variant<ParsedArgs, std::string> parse_args(const std::vector<std::string>& args,
                                                 const OptionSpec& spec) {
  ParsedArgs out;
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // "--" itself has only two characters and lands here; after it, every word is positional.
    if (options_done || a.size() < 3 || a.rfind("--", 0) != 0) {
      if (a == "--") {
        options_done = true;
        continue;
      }
      // "-x" is refused, while a lone "-" stays positional.
      if (!options_done && a.size() > 1 && a[0] == '-' && a != "-")
        return "unknown option '" + a + "'";
      out.positional.push_back(a);
      continue;
    }
    std::string name = a.substr(2);
    std::optional<std::string> value;
    // The first '=' splits, so "--out=a=b" gives the value "a=b".
    if (const auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (spec.flags.count(name)) {
      if (value) return "option --" + name + " takes no value";
      out.flags.insert(name);
    } else if (spec.with_value.count(name)) {
      if (!value) {
        if (i + 1 >= args.size()) return "option --" + name + " needs a value";
        // The next word is taken as the value even if it starts with "--".
        value = args[++i];
      }
      out.values[name].push_back(*value);
    } else {
      return "unknown option '--" + name + "'";
    }
  }
  return out;
}

std::optional<long long> parse_count(const std::string& text, long long min, long long max) {
  // At most 18 digits keep v below 10^18, so it cannot overflow; signs are refused.
  if (text.empty() || text.size() > 18) return std::nullopt;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v < min || v > max) return std::nullopt;
  return v;
}

}  // namespace dispatch
