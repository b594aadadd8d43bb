#pragma once

namespace platform {

// The voice command family of a modem: "+" commands at 115200 baud, "#"
// commands otherwise; none before bring-up chooses.
enum class Family { none, plus, hash };

// The family's sign, as consoles and reports show it ("" for none).
inline const char* family_sign(Family family) {
  return family == Family::plus ? "+" : family == Family::hash ? "#" : "";
}

}  // namespace platform
