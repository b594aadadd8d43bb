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

// "--name value" or "--name=value", the device anywhere, "--" before a device
// that starts with a dash; --help, -h and --version win over anything else on the line.
[[nodiscard]] ParsedOptions parse_options(const std::vector<std::string>& args);

// The usage error of every korva tool: "korva-probe: REASON" and where help is.
[[nodiscard]] std::string usage_error_text(const std::string& reason);

extern const char* const kHelp;

}  // namespace probe
