/*
 * Maps each alert state to and from its stored text through one table, so both directions agree.
 */
#include "korva-dispatch/alert/alert_state.h"

#include <array>
#include <utility>

namespace dispatch {
namespace {

constexpr std::array<std::pair<AlertState, std::string_view>, 6> kTexts = {{
    {AlertState::queued, "queued"},
    {AlertState::calling, "calling"},
    {AlertState::acknowledged, "acknowledged"},
    {AlertState::exhausted, "exhausted"},
    {AlertState::cancelled, "cancelled"},
    {AlertState::resolved, "resolved"},
}};

}  // namespace

std::string_view state_text(AlertState state) {
  for (const auto& [s, text] : kTexts)
    if (s == state) return text;
  // A value missing from the table gives "?".
  return "?";
}

std::optional<AlertState> state_from_text(std::string_view text) {
  for (const auto& [s, t] : kTexts)
    if (t == text) return s;
  return std::nullopt;
}

}  // namespace dispatch
