#pragma once
// The programs the worker starts, as found when it starts.
#include <optional>
#include <string>

namespace dispatch {

struct Programs {
  std::string korva;
  std::optional<std::string> korva_voice;
  std::optional<std::string> korva_probe;  // for line checks
};

}  // namespace dispatch
