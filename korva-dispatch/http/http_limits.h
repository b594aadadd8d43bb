#pragma once
// What one HTTP client may take of the worker: bytes, time, connections.
// The worker's calls never wait on HTTP; these keep a slow or abusive
// client from taking the API away from everyone else.
#include <cstddef>
#include <cstdint>

#include "korva-dispatch/alert/alert_limits.h"

namespace dispatch {

struct HttpLimits {
  // A full 500 000-byte message is 666 668 bytes of base64, plus the JSON
  // around it.
  size_t max_body = 1024 * 1024;
  // Request line and headers together; Alertmanager sends well under 1 KiB.
  size_t max_header_bytes = 16 * 1024;
  size_t max_headers = 50;
  // Requests served at once, each on a thread of its own ...
  size_t threads = 16;
  // ... and connections held at once, served or waiting for a thread; more
  // are answered 429 at once.
  size_t max_connections = 64;
  // A whole request must arrive, and its answer be taken, within this time.
  int64_t timeout_s = 10;
  // Alerts not yet ended (queued or calling); a new one beyond is 429.
  int64_t max_live_alerts = kDefaultMaxLiveAlerts;
  AlertLimits alert;
};

}  // namespace dispatch
