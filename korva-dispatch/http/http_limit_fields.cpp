/*
 * Lists each settable limit with its option name, configuration key, bounds and a setter that
 * writes into the struct passed in. The setters capture that struct by reference, so it must
 * outlive the returned vector, and http_limit_fields extends the alert list with the HTTP entries.
 */
#include "korva-dispatch/http/http_limit_fields.h"

namespace dispatch {

std::vector<LimitField> alert_limit_fields(AlertLimits& limits) {
  return {
      {"max-numbers", "max_numbers", 1, 1000,
       [&](long long n) { limits.max_numbers = static_cast<size_t>(n); }},
      {"max-rounds", "max_rounds", 1, 1000, [&](long long n) { limits.max_rounds = n; }},
      {"max-say", "max_say", 1, 100000,
       [&](long long n) { limits.max_say = static_cast<size_t>(n); }},
  };
}

std::vector<LimitField> http_limit_fields(HttpLimits& limits) {
  auto fields = alert_limit_fields(limits.alert);
  // size makes a setter for one size_t field, holding that field by reference and casting the long
  // long to size_t.
  const auto size = [](size_t& field) {
    return [&field](long long n) { field = static_cast<size_t>(n); };
  };
  fields.insert(
      fields.end(),
      {
          {"http-max-body", "max_body", 4096, 1LL << 30, size(limits.max_body)},
          {"http-max-header-bytes", "max_header_bytes", 1024, 1 << 20,
           size(limits.max_header_bytes)},
          {"http-max-headers", "max_headers", 8, 1000, size(limits.max_headers)},
          {"http-threads", "threads", 1, 1000, size(limits.threads)},
          {"http-max-connections", "max_connections", 1, 100000, size(limits.max_connections)},
          {"http-timeout", "timeout", 1, 3600, [&](long long n) { limits.timeout_s = n; }},
          {"max-live-alerts", "max_live_alerts", 1, 1000000000,
           [&](long long n) { limits.max_live_alerts = n; }},
      });
  return fields;
}

}  // namespace dispatch
