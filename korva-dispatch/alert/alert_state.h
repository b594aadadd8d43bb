#pragma once
// An alert's state; its text is what the database stores and what status
// prints, in JSON and in lines alike.
#include <optional>
#include <string_view>

namespace dispatch {

enum class AlertState { queued, calling, acknowledged, exhausted, cancelled, resolved };

[[nodiscard]] std::string_view state_text(AlertState state);
// Nothing for a text that names no state.
[[nodiscard]] std::optional<AlertState> state_from_text(std::string_view text);

}  // namespace dispatch
