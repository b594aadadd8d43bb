/*
 * Reads the wall clock in milliseconds since the epoch and renders such times as UTC text.
 * gmtime_r fills a local tm, so HTTP threads and the loop can call it at the same time.
 */
#include "korva-dispatch/base/iso_time.h"

#include <chrono>
#include <ctime>

namespace dispatch {

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string iso_utc(int64_t ms) {
  // Milliseconds are truncated to whole seconds: both 1,500 and 1,999 ms print as
  // 1970-01-01T00:00:01Z.
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

}  // namespace dispatch
