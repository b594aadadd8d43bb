/*
 * Parses the probe's command line into ProbeOptions or an error message, and holds the help text.
 * A first pass, stopping at "--", looks only for help or version and answers them whatever else is
 * on the line. A second pass reads the options and the single device operand, and stops at the
 * first error.
 */
#include "korva-probe/probe_options.h"

namespace probe {

const char* const kHelp =
    "usage: korva-probe DEVICE [--speed 19200|38400|115200] [--params FILE] [--json]\n"
    "\n"
    "Tells whether the modem on DEVICE can run KORVA, and how to set KORVA up for it.\n"
    "DEVICE is named as KORVA names it (COM7, ttyUSB0, 1 for COM1, ...). The port is\n"
    "opened exclusively; the modem gets AT, ATI, ATI3, AT+FCLASS=8, AT+VSM=?,\n"
    "AT#CLS=8, AT#VSM=?, AT#VBS=?, AT#VSR=? and, at every end, ATZ. It never goes\n"
    "off hook. The whole probe takes under 20 s.\n"
    "\n"
    "  --speed BAUD   the line speed of the probe (default 115200)\n"
    "  --params FILE  the parameters file whose compression line (line 7) is judged\n"
    "                 (default: params_DEVICE in the working directory, when there is one)\n"
    "  --version      prints the program's name and version\n"
    "  --json         the findings as one JSON object on standard output:\n"
    "                 ok (bool), families (list of \"+\" and \"#\" the modem took),\n"
    "                 compressions (object: \"+\" and \"#\", each a list of {number, name,\n"
    "                 bits, rates, coding}), advice (null, or {speed_digit (a string:\n"
    "                 \"2\", \"0\" or \"1\"), family, compression (line 7 of the parameters\n"
    "                 file), coding (korva-voice --coding), rate (Hz)}), problems (list of\n"
    "                 sentences), reason, steps, device, path, baud, identification, params\n"
    "\n"
    "Exit codes: 0 the modem can run KORVA (problems with the parameters file are\n"
    "listed but do not change that), 1 it cannot (the reason is the last line),\n"
    "2 usage, 98 interrupted (the modem got ATZ and the port was released).\n";

namespace {

// One option of the command line: "--speed 38400" and "--speed=38400" alike.
struct Word {
  std::string name;                  // "--speed", or the operand
  std::optional<std::string> value;  // given after "="
};

// Only words starting with "--" that contain "=" are split: "--speed=38400" gives "--speed" and
// "38400", while "--speed" gives no value.
Word split(const std::string& a) {
  const auto eq = a.find('=');
  if (a.rfind("--", 0) != 0 || eq == std::string::npos) return {a, std::nullopt};
  return {a.substr(0, eq), a.substr(eq + 1)};
}

}  // namespace

// The grammar of korva-voice and korva-dispatch, written out here: the probe
// takes nothing beyond the standard library.
ParsedOptions parse_options(const std::vector<std::string>& args) {
  ProbeOptions o;
  bool have_device = false;
  bool options_done = false;
  // A call for help or the version is answered whatever else the line holds.
  for (const std::string& a : args) {
    // Words after "--" are operands, so "-- --help" names a device and does not ask for help.
    if (a == "--") break;
    o.help = o.help || a == "--help" || a == "-h";
    o.version = o.version || a == "--version";
  }
  if (o.help || o.version) return {o, ""};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" is too short to be an option, so it becomes the device.
    const bool option = !options_done && a.size() > 1 && a[0] == '-';
    if (!options_done && a == "--") {
      options_done = true;
      continue;
    }
    if (!option) {
      // A second operand is an error.
      if (have_device) return {std::nullopt, "unexpected argument '" + a + "'"};
      o.device = a;
      have_device = true;
      continue;
    }
    const auto [name, given] = split(a);
    if (name == "--json") {
      // "--json=yes" is rejected.
      if (given) return {std::nullopt, "option '--json' takes no value"};
      o.json = true;
    } else if (name == "--speed" || name == "--params") {
      // Without "=", the next word is the value even when it starts with a dash: "--params --json"
      // sets params to "--json".
      if (!given && i + 1 >= args.size())
        return {std::nullopt, "option '" + name + "' needs a value"};
      const std::string v = given ? *given : args[++i];
      if (name == "--params") {
        o.params = v;
      } else if (v == "19200" || v == "38400" || v == "115200") {
        o.baud = std::stoi(v);
      } else {
        return {std::nullopt, "unknown --speed " + v + " (19200, 38400 or 115200)"};
      }
    } else {
      // A short option such as "-x" lands here too.
      return {std::nullopt, "unknown option '" + name + "'"};
    }
  }
  // An empty argument counts as an operand, so the emptiness check is what rejects it.
  if (!have_device || o.device.empty()) return {std::nullopt, "no device given"};
  return {o, ""};
}

std::string usage_error_text(const std::string& reason) {
  return "korva-probe: " + reason + "\nTry 'korva-probe --help' for more information.\n";
}

}  // namespace probe
