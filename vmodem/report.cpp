/*
 * Turns the modem's records and state into plain text for logs, using escape to keep each command
 * on one line.
 */
#include "vmodem/report.h"

#include <cstdio>

namespace vmodem {

std::string escape(const std::string& bytes) {
  std::string out;
  for (const char ch : bytes) {
    // Without the cast, bytes above 0x7f would be negative and slip past the range test.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c > 0x7e) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string format_command_log(const std::vector<CommandRecord>& commands) {
  std::string out;
  // A record at 1500 ms with raw "AT" CR gives 1500, a tab, then the characters AT\r.
  for (const auto& c : commands) out += std::to_string(c.ms) + "\t" + escape(c.raw) + "\n";
  return out;
}

std::string format_state(const VirtualModem& modem) {
  // One copy keeps hook, class, mode, echo and vanished consistent, but each count below comes
  // from its own locked call.
  const ModemState s = modem.state();
  std::string out;
  out += std::string("hook=") + (s.on_hook ? "on" : "off") + "\n";
  out += "class=" + std::to_string(s.data_class) + "\n";
  out += std::string("mode=") + mode_name(s.mode) + "\n";
  out += std::string("echo=") + (s.echo ? "1" : "0") + "\n";
  out += "vanished=" + std::to_string(s.vanished) + "\n";
  out += "commands=" + std::to_string(modem.commands().size()) + "\n";
  out += "transmissions=" + std::to_string(modem.transmissions().size()) + "\n";
  out += "receptions=" + std::to_string(modem.receptions().size()) + "\n";
  return out;
}

}  // namespace vmodem
