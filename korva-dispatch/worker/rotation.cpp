/*
 * Keeps a Health per device in a map, created on first use. ended counts troubles in a row and
 * starts a rest at limit_, while a good end wipes the entry. back reports an expired rest once by
 * zeroing until_ms.
 */
#include "korva-dispatch/worker/rotation.h"

#include <algorithm>

namespace dispatch {

std::optional<int64_t> Rotation::ended(const std::string& device, bool trouble, int64_t now_ms) {
  Health& h = health_[device];
  if (!trouble) {
    h = Health{};
    return std::nullopt;
  }
  if (++h.in_a_row < limit_) return std::nullopt;
  return next_rest(h, now_ms);
}

int64_t Rotation::rest(const std::string& device, int64_t now_ms) {
  return next_rest(health_[device], now_ms);
}

int64_t Rotation::next_rest(Health& h, int64_t now_ms) {
  h.in_a_row = 0;
  int64_t rest = first_rest_ms_;
  // For example, with first 30000 and max 3600000, rests 0, 1 and 2 give 30000, 60000 and 120000,
  // and min caps the last doubling.
  for (int i = 0; i < h.rests && rest < max_rest_ms_; ++i) rest *= 2;
  rest = std::min(rest, max_rest_ms_);
  ++h.rests;
  h.until_ms = now_ms + rest;
  return rest;
}

bool Rotation::usable(const std::string& device, int64_t now_ms) const {
  const auto it = health_.find(device);
  return it == health_.end() || it->second.until_ms <= now_ms;
}

bool Rotation::back(const std::string& device, int64_t now_ms) {
  const auto it = health_.find(device);
  if (it == health_.end() || it->second.until_ms == 0 || it->second.until_ms > now_ms) return false;
  it->second.until_ms = 0;
  return true;
}

}  // namespace dispatch
