#include "korva-dispatch/worker/call_limit.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace dispatch {
namespace {

constexpr int64_t kBringUpS = 180;
constexpr int64_t kLongestMessageS = 125;
constexpr int64_t kEntryRoundsS = 3 * 20;

// The line's leading decimal integer, as KORVA reads it (0 when none),
// kept within a day so that no sum overflows.
int64_t leading_int(const std::string& line) {
  return std::clamp<int64_t>(std::strtoll(line.c_str(), nullptr, 10), 0, 86400);
}

}  // namespace

Outcome<int64_t> longest_call_s(const std::string& params_path) {
  std::ifstream in(params_path);
  if (!in) return Failure{"cannot read " + params_path};
  std::string lines[4];
  for (std::string& line : lines) std::getline(in, line);
  const int64_t call_timeout_s = leading_int(lines[0]);
  const int64_t plays = leading_int(lines[3]) + 1;
  return kBringUpS + call_timeout_s + plays * (kLongestMessageS + kEntryRoundsS);
}

}  // namespace dispatch
