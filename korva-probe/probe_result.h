#pragma once
#include <optional>
#include <string>
#include <vector>

#include "korva-probe/advice.h"

namespace probe {

// One step of the probe as the user reads it.
struct Step {
  std::string name;  // "port", "modem", "identification", "family +", ...
  bool ok = true;
  std::string outcome;  // what was found
  std::string fix;      // what to do about it; "" when nothing
};

// The parameters file that the probe judged.
struct ParamsFinding {
  std::string path;
  bool readable = false;
  std::string compression_line;
};

// Everything the probe found, for the text and the JSON report.
struct ProbeResult {
  std::string device;  // as given on the command line
  std::string path;    // what it opens
  int baud = 115200;
  bool ok = false;
  bool interrupted = false;
  std::string reason;  // why the modem cannot run KORVA; "" when it can
  std::vector<Step> steps;
  std::vector<std::string> ati, ati3;
  FamilyOffer plus{Family::plus, false, {}}, hash{Family::hash, false, {}};
  std::vector<int> hash_rates, hash_bits;  // the "#" family's VSR and VBS lists
  std::optional<Advice> advice;
  std::optional<ParamsFinding> params;
  std::vector<std::string> problems;
};

constexpr int kExitOk = 0;
constexpr int kExitCannot = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 98;

}  // namespace probe
