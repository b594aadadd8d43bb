#pragma once
// What the end of one KORVA run means, decided once from what the run left
// (its marker, its exit code), whether the person acknowledged, and any
// reason the worker already knows the call reached nobody. The worker
// records it, the rotation rests a modem on it and the metrics count it.
#include <optional>
#include <string>

#include "korva-dispatch/alert/alert.h"

namespace dispatch {

enum class CallOutcome { acknowledged, no_answer, busy, not_acknowledged, line_trouble, failed };

// Why a run reached nobody.
enum class NotReached { no_dial_tone, modem_silent, korva_not_started, not_prepared };

struct RunMeaning {
  CallOutcome outcome = CallOutcome::failed;
  // Set when the run reached nobody: why, in words for the log and the
  // attempt's reason, and as a kind to count. Such a run is not counted
  // against the alert's rounds and is tried again.
  std::optional<std::string> trouble;
  std::optional<NotReached> not_reached;

  [[nodiscard]] bool reached_nobody() const { return trouble.has_value(); }
};

[[nodiscard]] RunMeaning meaning_of(const AttemptEnd& end);

}  // namespace dispatch
