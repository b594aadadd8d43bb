#pragma once
#include <string>
#include <vector>

#include "platform/params_file.h"

namespace korva {

// The settings of one run: from the argument string, the parameters file and
// the per-device file names. Decoded once at start, then only read: what the run
// changes lives in the records that change (the link, the call state).
struct RunConfig {
  // Argument string.
  bool trace = false;  // the modem dialogue is echoed (digit 1 only)
  int speed_index = 0;
  bool local_mode = false;     // any digit but 0: the modem's own devices, short key waits
  bool zero_ringback = false;  // digit 1 only: both ringback timer values are "0"
  std::string dial_modifier;
  std::string device_name;
  char disconnect_codes[2] = {'b', 'd'};

  // Parameters file.
  int call_timeout_s = 0;
  int local_rounds = 0;
  bool verify_enabled = false;
  std::string prompt_prefix;
  int play_budget = 1;
  bool no_star = false;
  std::string compression;
  std::string security_code;
  bool code_required = true;
  bool entry_messages = false;
  bool tone_option = false;

  // Per-device files.
  std::string params_path;
  std::string exchange_path;
  std::string completion_path;
  std::string code_path;
};

constexpr int kArgumentMinLength = 5;

// Decodes the argument string (at least five characters) into `cfg`.
void decode_argument_string(const std::string& arg, RunConfig& cfg);

// The parameters file is read by the platform's reader, shared with korva-probe.
using platform::kParamsLineLimit;
using platform::kParamsLines;
using platform::read_params_file;
using platform::read_params_line;

// Leading decimal integer after optional blanks and sign, clamped to int.
int parse_leading_int(const std::string& text);

// Applies the eleven lines (missing ones as "") to `cfg`.
void apply_params_lines(const std::vector<std::string>& lines, RunConfig& cfg);

// Builds the exchange, completion and code file names from `device_name`.
void build_device_paths(RunConfig& cfg);

}  // namespace korva
