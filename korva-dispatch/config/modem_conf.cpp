/*
 * Reads one modem directory's modem.conf into a ModemConf, with the directory made absolute. Lines
 * are read one at a time: blank and '#' lines are skipped, and a missing '=', an unknown key or a
 * bad line_check stops at once with a failure naming that line. A repeated key overwrites the
 * earlier value, except environment, whose names accumulate. The device and prefix are checked
 * only after the whole file is read, so their failures name the file but no line.
 */
#include "korva-dispatch/config/modem_conf.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace dispatch {
namespace {

// Strips spaces, tabs and carriage returns from both ends; an all-blank line gives "".
std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

bool plain_device(const std::string& d) {
  // The device names files in the directory: no path in it.
  return !d.empty() && d.find('/') == std::string::npos && d != "." && d != "..";
}

}  // namespace

Outcome<ModemConf> read_modem_conf(const std::string& dir) {
  const std::string path = dir + "/modem.conf";
  std::ifstream in(path);
  if (!in) return Failure{"cannot read " + path};
  ModemConf conf;
  // KORVA runs inside the folder: every path handed to it must be absolute.
  std::error_code ec;
  // lexically_normal folds "." and ".." parts, so "m/a/../b/" becomes "CWD/m/b/". The loop after
  // it drops any trailing slash but keeps a lone "/".
  conf.dir = std::filesystem::absolute(dir, ec).lexically_normal().string();
  if (ec) return Failure{"cannot resolve " + dir};
  while (conf.dir.size() > 1 && conf.dir.back() == '/') conf.dir.pop_back();
  std::string line;
  // n counts every line, blank and comment lines included, so a problem's line number matches the
  // file.
  for (int n = 1; std::getline(in, line); ++n) {
    const std::string text = trim(line);
    if (text.empty() || text[0] == '#') continue;
    const auto eq = text.find('=');
    const std::string where = path + ":" + std::to_string(n) + ": ";
    if (eq == std::string::npos) return Failure{where + "expected key = value"};
    const std::string key = trim(text.substr(0, eq)), value = trim(text.substr(eq + 1));
    if (key == "device")
      conf.device = value;
    else if (key == "prefix")
      conf.prefix = value;
    else if (key == "coding")
      conf.coding = value;
    else if (key == "rate")
      conf.rate = value;
    else if (key == "line_check") {
      // A day at most: a check that rare watches nothing.
      const bool digits = !value.empty() && value.size() <= 6 &&
                          value.find_first_not_of("0123456789") == std::string::npos;
      // The digits test comes first and caps the text at six digits, so stoll always gets plain
      // digits that fit. "90000" passes the test but exceeds a day; "-5" and "1.5" fail the test.
      if (!digits || std::stoll(value) > 86400)
        return Failure{where + "'line_check' must be 0 to 86400 seconds"};
      conf.line_check_s = std::stoll(value);
    } else if (key == "environment") {
      // Names are split on whitespace, so "environment = A B" adds A and B.
      std::istringstream names(value);
      for (std::string name; names >> name;) conf.environment.push_back(name);
    } else
      return Failure{where + "unknown key '" + key + "'"};
  }
  if (!plain_device(conf.device))
    return Failure{path + ": 'device' is missing or not a plain name"};
  // argument_string appends the device to these five characters.
  if (conf.prefix.size() != 5)
    return Failure{
        path +
        ": 'prefix' must be five characters (trace, speed, local, dial modifier, separator)"};
  return conf;
}

}  // namespace dispatch
