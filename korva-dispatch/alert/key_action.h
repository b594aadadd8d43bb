#pragma once
// What the far end's entry before star does on a call, as an alert's call
// list maps it: stored with the alert as JSON text.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace dispatch {

// What the far end's entry before star means on a call of a list.
struct KeyAction {
  enum class Kind { acknowledge, next, silence };
  Kind kind = Kind::acknowledge;
  int64_t silence_minutes = 0;  // for silence: also acknowledges
};

// The entry a marker ends with ("$2*$" -> "2", "$*$" -> ""); nothing when
// the marker is not an entry closed by star.
[[nodiscard]] std::optional<std::string> entry_of_marker(const std::string& marker);

// "acknowledge", "next", "silence:MINUTES" (whole minutes, at least 1).
[[nodiscard]] std::optional<KeyAction> key_action_from_text(const std::string& text);
[[nodiscard]] std::string key_action_text(const KeyAction& action);

// The keys table as stored with an alert, and back. A stored table that
// does not parse, or an entry whose action is unknown, acknowledges: the
// far end pressed star, and that must never be lost.
[[nodiscard]] std::string keys_to_json(const std::map<std::string, KeyAction>& keys);
[[nodiscard]] KeyAction action_for_entry(const std::optional<std::string>& keys_json,
                                         const std::string& entry);

}  // namespace dispatch
