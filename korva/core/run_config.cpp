/*
 * Decodes the run's settings into one RunConfig: a positional argument string, the parameters
 * file's numbered lines and the per-device file names. The argument string supplies the device
 * name, from which the params path and, later, the exchange, completion and code paths are built.
 */
#include "korva/core/run_config.h"

#include <cctype>
#include <climits>

namespace korva {

void decode_argument_string(const std::string& arg, RunConfig& cfg) {
  // Reads positions 0 to 3 and from 5 on, so the string needs at least five characters; position 4
  // is never read.
  cfg.trace = arg[0] == '1';
  cfg.speed_index = arg[1] - '0';
  cfg.local_mode = arg[2] != '0';
  // Digit '2' gives local mode with ringback timers left alone; '1' gives local mode with both
  // timers zero.
  cfg.zero_ringback = arg[2] == '1';
  cfg.dial_modifier = arg[3] == 'N' ? std::string() : std::string(1, arg[3]);
  cfg.device_name = arg.substr(5);
  if (cfg.speed_index == 1) {
    cfg.disconnect_codes[0] = 'Z';
    cfg.disconnect_codes[1] = 'Z';
  } else {
    cfg.disconnect_codes[0] = 'b';
    cfg.disconnect_codes[1] = 'd';
  }
  cfg.params_path = "params_" + cfg.device_name;
}

int parse_leading_int(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  long long value = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    value = value * 10 + (text[i] - '0');
    // Capping at INT_MAX+1 lets "-2147483648" reach INT_MIN exactly and keeps long digit runs from
    // overflowing.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    ++i;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

void apply_params_lines(const std::vector<std::string>& lines, RunConfig& cfg) {
  auto line = [&](size_t n) -> std::string { return n <= lines.size() ? lines[n - 1] : ""; };
  cfg.call_timeout_s = parse_leading_int(line(1));
  cfg.local_rounds = parse_leading_int(line(2));
  const std::string l3 = line(3);
  cfg.verify_enabled = l3.compare(0, 3, "YES") == 0 && l3.size() >= 3;
  cfg.prompt_prefix = cfg.verify_enabled ? l3.substr(3) : std::string();
  const int budget = parse_leading_int(line(4));
  // One is added to the file's value, so "2" gives 3; INT_MAX stays as it is so the sum cannot
  // overflow.
  cfg.play_budget = budget == INT_MAX ? INT_MAX : budget + 1;
  cfg.no_star = line(6) == "NO_STAR=YES";
  cfg.compression = line(7);
  cfg.security_code = line(8);
  cfg.code_required = cfg.security_code != "NOCODE*";
  cfg.entry_messages = line(10) == "-IF=YES";
  cfg.tone_option = line(11) == "TONE=YES";
}

void build_device_paths(RunConfig& cfg) {
  cfg.exchange_path = "korvin_" + cfg.device_name;
  cfg.completion_path = "korvin2_" + cfg.device_name;
  cfg.code_path = "code_" + cfg.device_name;
}

}  // namespace korva
