#pragma once
#include <optional>
#include <string>

namespace dispatch {

// The result marker a KORVA run left in its exchange file, without its line
// feed ("$12*$"); nothing when the file holds no marker (a message still, a
// recording, or nothing at all).
[[nodiscard]] std::optional<std::string> marker_from_exchange(const std::string& bytes);

// The far end keyed an entry ending in '*' ("$*$", "$12*$").
[[nodiscard]] bool marker_acknowledges(const std::string& marker);

}  // namespace dispatch
