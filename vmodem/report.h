#pragma once
#include <string>
#include <vector>

#include "vmodem/virtual_modem.h"

namespace vmodem {

// Shows a command line on one line: CR as \r, LF as \n, other bytes below
// 0x20 and above 0x7e as \xNN, a backslash as \\.
std::string escape(const std::string& bytes);

// One line per command: milliseconds, a tab, the escaped raw line.
std::string format_command_log(const std::vector<CommandRecord>& commands);

// key=value lines: hook, class, mode, echo, vanished, commands,
// transmissions, receptions.
std::string format_state(const VirtualModem& modem);

}  // namespace vmodem
