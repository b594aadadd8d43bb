#pragma once
#include <cstdint>
#include <string>

namespace dispatch {

[[nodiscard]] int64_t now_ms();
// "2026-12-12T22:31:05Z": UTC, whole seconds.
[[nodiscard]] std::string iso_utc(int64_t ms);

}  // namespace dispatch
