#include "cli/grammar.h"

#include <CLI/CLI.hpp>
#include <algorithm>

namespace cli {

namespace {

// The words before "--" as the library reads them: "--name=value" of a valued
// option split in two, so that "--name=" is the empty value rather than a
// call for the next word. A flag given a value is refused: the library would
// read it as true or false.
std::vector<std::string> options_part(const std::vector<std::string>& words, size_t end,
                                      const OptionNames& names) {
  std::vector<std::string> out;
  for (size_t i = 0; i < end; ++i) {
    const std::string& w = words[i];
    const auto eq = w.rfind("--", 0) == 0 ? w.find('=') : std::string::npos;
    const std::string name = w.substr(0, eq);
    if (eq != std::string::npos && names.valued.count(name)) {
      out.push_back(name);
      out.push_back(w.substr(eq + 1));
    } else if (eq != std::string::npos && names.flags.count(name)) {
      throw UsageError("option '" + name + "' takes no value");
    } else {
      out.push_back(w);
    }
  }
  return out;
}

// The option name at the head of the library's "--name: 1 required TEXT missing".
std::string option_of(const CLI::ParseError& e) {
  const std::string what = e.what();
  return what.substr(0, what.find(':'));
}

}  // namespace

Words parse(const std::vector<std::string>& words, const OptionNames& names) {
  CLI::App app;
  app.set_help_flag("-h,--help");
  app.allow_extras();  // reported below, in our words
  std::map<std::string, std::vector<std::string>> values;
  for (const std::string& name : names.valued)
    app.add_option(name, values[name])
        ->expected(1)
        ->allow_extra_args(false)  // one word per occurrence, however many occurrences
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  std::map<std::string, bool> flags;
  for (const std::string& name : names.flags) app.add_flag(name, flags[name]);
  Words out;
  app.add_option("operands", out.operands);

  // Everything after "--" is an operand.
  const auto dashes = std::find(words.begin(), words.end(), "--");
  const size_t end = static_cast<size_t>(dashes - words.begin());
  std::vector<std::string> reversed = options_part(words, end, names);
  std::reverse(reversed.begin(), reversed.end());  // the library takes the words last first
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    out.help = true;
    return out;
  } catch (const CLI::ArgumentMismatch& e) {
    throw UsageError("option '" + option_of(e) + "' needs a value");
  } catch (const CLI::ParseError& e) {
    throw UsageError(e.what());
  }
  for (const std::string& extra : app.remaining()) {
    if (extra.size() > 1 && extra[0] == '-')
      throw UsageError("unknown option '" + extra.substr(0, extra.find('=')) + "'");
    throw UsageError("unexpected argument '" + extra + "'");
  }
  if (dashes != words.end()) out.operands.insert(out.operands.end(), dashes + 1, words.end());
  for (auto& [name, list] : values)
    if (!list.empty()) out.values[name] = std::move(list);
  for (const auto& [name, set] : flags)
    if (set) out.flags.insert(name);
  return out;
}

std::string usage_error_text(const std::string& command, const std::string& reason) {
  const std::string program = command.substr(0, command.find(' '));
  return program + ": " + reason + "\nTry '" + command + " --help' for more information.\n";
}

}  // namespace cli
