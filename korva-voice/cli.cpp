/*
 * Turns a command's words into positional arguments, option values and flags through cli::parse.
 * It then reads the options the commands share: the rate with its range check, the coding by name,
 * and an exact count of positional arguments. Each of these helpers throws UsageError on bad
 * input.
 */
#include "korva-voice/cli.h"

#include <charconv>

namespace kv {

Args parse_args(const std::vector<std::string>& words, const std::set<std::string>& valued,
                const std::set<std::string>& flags) {
  cli::Words parsed = cli::parse(words, {valued, flags});
  Args args;
  args.positional = std::move(parsed.operands);
  // When an option is given more than once, only its last value is kept: "--rate 8000 --rate
  // 16000" gives "16000".
  for (auto& [name, list] : parsed.values) args.values[name] = std::move(list.back());
  args.flags = std::move(parsed.flags);
  // The parser's help request becomes the "--help" flag, which every command checks before
  // anything else.
  if (parsed.help) args.flags.insert("--help");
  return args;
}

int rate_option(const Args& args, int fallback) {
  const auto it = args.values.find("--rate");
  if (it == args.values.end()) return fallback;
  const std::string& v = it->second;
  int rate = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), rate);
  // The whole string must be a number. "8000x" stops from_chars short of the end and is refused,
  // as are 3999 and 48001.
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
    throw UsageError("unexpected argument '" + args.positional[names.size()] + "'");
}

}  // namespace kv
