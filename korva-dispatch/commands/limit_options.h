#pragma once
// The limit options (--max-numbers, --http-timeout, ...) of submit and serve.
#include <optional>
#include <string>
#include <vector>

#include "korva-dispatch/commands/options.h"
#include "korva-dispatch/http/http_limit_fields.h"

namespace dispatch {

// Sets each of `fields` that `args` gives; the reason when one is not a
// whole number in its range.
[[nodiscard]] std::optional<std::string> read_limits(const ParsedArgs& args,
                                                     const std::vector<LimitField>& fields);

}  // namespace dispatch
