#pragma once
// The worker's HTTP and alert limits by name, with their ranges: the command
// line (--http-max-body) and the configuration file ([http] max_body) set
// the same fields within the same bounds.
#include <functional>
#include <string>
#include <vector>

#include "korva-dispatch/http/http_limits.h"

namespace dispatch {

struct LimitField {
  const char* option;  // command-line option, without the dashes
  const char* key;     // key of the configuration file's [http] table
  long long min, max;
  std::function<void(long long)> set;
};

// Only the alert limits (submit takes these alone).
[[nodiscard]] std::vector<LimitField> alert_limit_fields(AlertLimits& limits);
// The alert limits and the HTTP ones.
[[nodiscard]] std::vector<LimitField> http_limit_fields(HttpLimits& limits);

}  // namespace dispatch
