#pragma once
#include <optional>
#include <string>

namespace dispatch {

// `name` beside this program's executable, else the first executable `name`
// on the PATH.
[[nodiscard]] std::optional<std::string> find_program(const std::string& name);

}  // namespace dispatch
