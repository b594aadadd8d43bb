/*
 * Walks the limit fields in order. For each option given, it parses the last value and hands it to
 * the field's setter, and it stops with a message at the first value that is out of range.
 */
#include "korva-dispatch/commands/limit_options.h"

namespace dispatch {

std::optional<std::string> read_limits(const ParsedArgs& args,
                                       const std::vector<LimitField>& fields) {
  for (const LimitField& f : fields) {
    const auto text = args.last(f.option);
    // An option that was not given leaves its field at whatever value it already holds.
    if (!text) continue;
    const auto n = parse_count(*text, f.min, f.max);
    if (!n)
      return std::string("--") + f.option + " needs a whole number from " + std::to_string(f.min) +
             " to " + std::to_string(f.max);
    f.set(*n);
  }
  return std::nullopt;
}

}  // namespace dispatch
