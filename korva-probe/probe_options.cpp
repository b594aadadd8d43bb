#include "korva-probe/probe_options.h"

namespace probe {

const char* const kUsage =
    "usage: korva-probe DEVICE [--speed 19200|38400|115200] [--params FILE] [--json]\n";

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

ParsedOptions parse_options(const std::vector<std::string>& args) {
  ProbeOptions o;
  bool have_device = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      o.help = true;
      return {o, ""};
    }
    if (a == "--version") {
      o.version = true;
      return {o, ""};
    }
    if (a == "--json") {
      o.json = true;
    } else if (a == "--speed" || a == "--params") {
      if (i + 1 >= args.size()) return {std::nullopt, a + " needs a value"};
      const std::string& v = args[++i];
      if (a == "--params") {
        o.params = v;
      } else if (v == "19200" || v == "38400" || v == "115200") {
        o.baud = std::stoi(v);
      } else {
        return {std::nullopt, "unknown --speed " + v + " (19200, 38400 or 115200)"};
      }
    } else if (!a.empty() && a[0] == '-') {
      return {std::nullopt, "unknown option " + a};
    } else if (have_device) {
      return {std::nullopt, "one device only"};
    } else {
      o.device = a;
      have_device = true;
    }
  }
  if (!have_device || o.device.empty()) return {std::nullopt, "no device given"};
  return {o, ""};
}

}  // namespace probe
