#pragma once
// The commands of one line and what they change: one interpreter for every
// modem that follows a script, the virtual modem on its pseudo-terminal and
// the one that runs on virtual time inside the whole-run fuzzer.
#include <functional>
#include <string>

#include "vmodem/script.h"

namespace vmodem {

// The settings that commands change.
struct CommandSettings {
  bool on_hook = true;
  int data_class = 0;  // 0 data, 8 voice
  bool echo = true;
};

// What a command line asks of the modem beyond its settings.
struct LineOutcome {
  enum class Kind {
    result,    // answer `text`: information lines, then OK or ERROR
    transmit,  // enter voice transmit; `text` is the information lines and CONNECT
    receive,   // enter voice receive once `text` (information lines and CONNECT) is sent
    answer,    // the call is answered: `text` is the information lines and the
               // script's answer, "" when the script answers nothing
    dial,      // dial; `text` is the information lines to send first
  };
  Kind kind = Kind::result;
  std::string text;
};

// Runs the commands that follow "AT" on a line (without the CR) against the
// script's modem. `off_hook` is called wherever a command takes the line off hook.
LineOutcome run_command_line(const std::string& body, const Script& script,
                             CommandSettings& settings, const std::function<void()>& off_hook);

// A result or information line as the modem frames it.
std::string framed(const std::string& word);

// `needle` in `hay`, letters in either case.
bool contains_nocase(const std::string& hay, const std::string& needle);

}  // namespace vmodem
