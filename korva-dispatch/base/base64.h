#pragma once
#include <optional>
#include <string>

namespace dispatch {

// Standard base64 (padding required, whitespace not allowed); nothing when
// the text is not base64.
[[nodiscard]] std::optional<std::string> base64_decode(const std::string& text);

}  // namespace dispatch
