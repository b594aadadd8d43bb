#pragma once
// How alerts are shown: JSON for programs, lines for people.
#include <nlohmann/json.hpp>
#include <string>

#include "korva-dispatch/alert/alert.h"

namespace dispatch {

[[nodiscard]] nlohmann::json alert_json(const AlertView& alert);
[[nodiscard]] std::string alert_lines(const AlertView& alert);
[[nodiscard]] std::string rest_line(const ModemRest& rest);

}  // namespace dispatch
