/*
 * Checks a worker's setup before it takes any work. It turns a program name into an absolute path
 * to an executable, as a shell's PATH search would, and validates a modem folder's parameters
 * file, coding and rate. It also decides whether a modem can speak say alerts.
 */
#include "korva-dispatch/config/config_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>

namespace dispatch {
namespace {

// Accepts only a regular file that this process may execute, so a directory with its execute bit
// set is refused.
bool executable_file(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Returns the first executable match in PATH order, or "" when there is none.
std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  // The loop runs once more when start equals the size, so a trailing colon, an empty PATH or an
  // unset PATH still tries the current directory. For example, "/usr/bin:" tries /usr/bin/NAME and
  // then ./NAME.
  for (size_t start = 0; start <= rest.size();) {
    const size_t colon = std::min(rest.find(':', start), rest.size());
    const std::string dir = rest.substr(start, colon - start);
    // An empty PATH entry means the current directory, as it does for a shell.
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (executable_file(candidate)) return candidate;
    start = colon + 1;
  }
  return "";
}

}  // namespace

Outcome<std::string> resolve_program(const std::string& given) {
  std::string path = given;
  // A name containing a slash skips the PATH search and is resolved against the current working
  // directory.
  if (given.find('/') == std::string::npos) {
    path = on_path(given);
    if (path.empty()) return Failure{"--korva " + given + ": not found on the PATH"};
  }
  std::error_code ec;
  // With a working directory of /srv, "./bin/../korva" becomes "/srv/korva" after absolute and
  // lexically_normal.
  const std::string absolute = std::filesystem::absolute(path, ec).lexically_normal().string();
  if (ec) return Failure{"--korva " + given + ": cannot resolve the path"};
  if (!executable_file(absolute))
    return Failure{"--korva " + given + ": " + absolute + " is not an executable file"};
  return absolute;
}

Outcome<void> check_modem_folder(const ModemConf& modem) {
  // The parameters file is named after the device, inside the modem's folder: DIR/params_DEVICE.
  const std::string params = modem.dir + "/params_" + modem.device;
  if (access(params.c_str(), R_OK) != 0)
    return Failure{"modem " + modem.dir + ": cannot read its parameters file " + params};
  static const std::array<std::string, 5> codings = {"u8", "s8", "ulaw", "alaw", "s16le"};
  // An empty coding passes; such a modem then cannot render say alerts (see renders_say).
  if (!modem.coding.empty() &&
      std::find(codings.begin(), codings.end(), modem.coding) == codings.end())
    return Failure{"modem " + modem.dir + ": unknown coding '" + modem.coding +
                   "' (u8, s8, ulaw, alaw or s16le)"};
  if (!modem.rate.empty()) {
    // At most five digits, so atoi cannot overflow. Non-digits and longer text become 0 and fail:
    // "100000" is refused, "8000" is accepted.
    const bool digits =
        modem.rate.size() <= 5 && modem.rate.find_first_not_of("0123456789") == std::string::npos;
    const int rate = digits ? std::atoi(modem.rate.c_str()) : 0;
    if (rate < 4000 || rate > 48000)
      return Failure{"modem " + modem.dir + ": rate '" + modem.rate + "' is out of 4000-48000 Hz"};
  }
  return {};
}

bool renders_say(const ModemConf& modem, const Programs& programs) {
  // Both conditions are needed: the korva-voice program and a coding that says how to render audio
  // for this modem.
  return programs.korva_voice.has_value() && !modem.coding.empty();
}

}  // namespace dispatch
