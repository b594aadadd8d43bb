#pragma once
#include <optional>
#include <string>
#include <vector>

namespace probe {

struct ProbeOptions {
  std::string device;
  int baud = 115200;
  std::optional<std::string> params;  // --params; otherwise params_<device> when there is one
  bool json = false;
  bool help = false;
  bool version = false;
};

// The options, or the usage error to print.
struct ParsedOptions {
  std::optional<ProbeOptions> options;
  std::string error;
};

[[nodiscard]] ParsedOptions parse_options(const std::vector<std::string>& args);

extern const char* const kUsage;
extern const char* const kHelp;

}  // namespace probe
