/*
 * Converts the action bound to a key entry between its value, its text and an entry-to-text JSON
 * object. action_for_entry is the lookup the call side uses, falling back to the default action
 * whenever the JSON, the entry or its text does not fit; entry_of_marker extracts the entry from a
 * marker that acknowledges.
 */
#include "korva-dispatch/alert/key_action.h"

#include <nlohmann/json.hpp>

#include "korva-dispatch/alert/marker.h"

namespace dispatch {
namespace {

constexpr std::string_view kSilencePrefix = "silence:";
// A silence longer than a year is a typing error, not an intent.
constexpr int64_t kMaxSilenceMinutes = 366 * 24 * 60;

}  // namespace

std::optional<std::string> entry_of_marker(const std::string& marker) {
  if (!marker_acknowledges(marker)) return std::nullopt;
  // Keeps the marker without its first character and its last two.
  return marker.substr(1, marker.size() - 3);
}

std::optional<KeyAction> key_action_from_text(const std::string& text) {
  if (text == "acknowledge") return KeyAction{};
  if (text == "next") return KeyAction{KeyAction::Kind::next, 0};
  if (text.rfind(kSilencePrefix, 0) != 0) return std::nullopt;
  const std::string digits = text.substr(kSilencePrefix.size());
  // At most six digits keeps stoll far from overflow; the range check then allows 1 to 527040
  // minutes.
  if (digits.empty() || digits.size() > 6) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  const int64_t minutes = std::stoll(digits);
  if (minutes < 1 || minutes > kMaxSilenceMinutes) return std::nullopt;
  return KeyAction{KeyAction::Kind::silence, minutes};
}

std::string key_action_text(const KeyAction& action) {
  switch (action.kind) {
    case KeyAction::Kind::next:
      return "next";
    case KeyAction::Kind::silence:
      return std::string(kSilencePrefix) + std::to_string(action.silence_minutes);
    case KeyAction::Kind::acknowledge:
      break;
  }
  return "acknowledge";
}

std::string keys_to_json(const std::map<std::string, KeyAction>& keys) {
  nlohmann::json j = nlohmann::json::object();
  // The keys come out in the map's sorted order.
  for (const auto& [entry, action] : keys) j[entry] = key_action_text(action);
  return j.dump();
}

KeyAction action_for_entry(const std::optional<std::string>& keys_json, const std::string& entry) {
  if (!keys_json) return KeyAction{};
  // Parsing does not throw; malformed JSON, a missing or non-string entry and an unknown text all
  // give the default action.
  const auto j = nlohmann::json::parse(*keys_json, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains(entry) || !j[entry].is_string())
    return KeyAction{};
  return key_action_from_text(j[entry].get<std::string>()).value_or(KeyAction{});
}

}  // namespace dispatch
