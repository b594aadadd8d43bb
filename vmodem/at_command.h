#pragma once
#include <string>
#include <vector>

namespace vmodem {

// One command of a command line, as the modem sees it.
struct AtCommand {
  char prefix = 0;     // 0 basic command, '&', '+' or '#' extended command
  std::string name;    // upper case: "E", "D", "S", "FCLASS", "VLS", ...
  std::string value;   // basic: the number (S: "0=1"); extended: after '=', blanks dropped;
                       // D: the dial string exactly as sent
  bool query = false;  // "?" or "=?"
  bool range = false;  // "=?": asks for the values the command takes
};

// Splits what follows "AT" on a command line (without the CR) into commands.
// Returns false when the line is not well formed; `out` then holds the
// commands before the fault.
bool split_commands(const std::string& body, std::vector<AtCommand>& out);

// Finds "AT" in any case; returns its position or std::string::npos.
size_t find_at_prefix(const std::string& line);

}  // namespace vmodem
