#include "korva-voice/cli.h"

#include <charconv>

namespace kv {

Args parse_args(const std::vector<std::string>& words, const std::set<std::string>& valued,
                const std::set<std::string>& flags) {
  Args args;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // "--" ends the options: a text may start with dashes.
    if (w == "--") {
      args.positional.insert(args.positional.end(), words.begin() + static_cast<long>(i) + 1,
                             words.end());
      break;
    }
    if (w.size() < 2 || w.compare(0, 2, "--") != 0) {
      args.positional.push_back(w);
      continue;
    }
    const size_t eq = w.find('=');
    const std::string name = w.substr(0, eq);
    if (valued.count(name)) {
      if (eq != std::string::npos) {
        args.values[name] = w.substr(eq + 1);
      } else {
        if (i + 1 >= words.size()) throw UsageError(name + " needs a value");
        args.values[name] = words[++i];
      }
    } else if ((flags.count(name) || name == "--help") && eq == std::string::npos) {
      args.flags.insert(name);
    } else {
      throw UsageError("unknown option " + w);
    }
  }
  return args;
}

int rate_option(const Args& args, int fallback) {
  const auto it = args.values.find("--rate");
  if (it == args.values.end()) return fallback;
  const std::string& v = it->second;
  int rate = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), rate);
  if (ec != std::errc() || end != v.data() + v.size() || rate < 4000 || rate > 48000)
    throw UsageError("rate " + v + " is out of 4000-48000 Hz");
  return rate;
}

Coding coding_option(const Args& args) {
  const auto it = args.values.find("--coding");
  if (it == args.values.end()) throw UsageError("--coding is required (u8, s8, ulaw, alaw, s16le)");
  const auto coding = parse_coding(it->second);
  if (!coding) throw UsageError("unknown coding " + it->second + " (u8, s8, ulaw, alaw, s16le)");
  return *coding;
}

void expect_positional(const Args& args, const std::vector<std::string>& names) {
  if (args.positional.size() < names.size())
    throw UsageError("missing " + names[args.positional.size()]);
  if (args.positional.size() > names.size())
    throw UsageError("unexpected argument " + args.positional[names.size()]);
}

}  // namespace kv
