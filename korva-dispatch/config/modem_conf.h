#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "korva-dispatch/base/outcome.h"

namespace dispatch {

// One modem: a KORVA working directory and its modem.conf.
struct ModemConf {
  std::string dir;
  std::string device;  // suffix of the per-device files
  std::string prefix;  // the argument string's first five characters
  std::string coding;  // for korva-voice
  std::string rate;    // for korva-voice; empty: its default
  // Names of the worker's environment variables KORVA and korva-voice get
  // besides PATH, LANG and TZ ("environment = NAME NAME ...").
  std::vector<std::string> environment;
  // Seconds between line checks while the modem is idle; 0: none
  // ("line_check = SECONDS", or the configuration file's [[modems]] line_check).
  int64_t line_check_s = 0;
  std::string argument_string() const { return prefix + device; }
};

// Reads DIR/modem.conf: `key = value` lines, '#' comments. A failure names
// the file and the line.
[[nodiscard]] Outcome<ModemConf> read_modem_conf(const std::string& dir);

}  // namespace dispatch
