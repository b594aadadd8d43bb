#pragma once
// The input of a whole run: what the controlling application prepares and
// what the far end does. A text in sections, each opened by a line that
// starts with '@':
//
//   020N-COM7 0123456      the arguments, separated by blanks
//   stop 25000             optional: a stop request so many ms into the run
//   @params                the parameters file, as it is written
//   @message               the exchange file (the voice message or greeting)
//   @code                  the code message file
//   @file NAME             any other file: prompts, follow-up messages
//   @modem                 the far end, a script for the virtual modem
//
// A section's content is every byte after its opening line, up to the line
// end before the next section.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace wholerun {

struct RunInput {
  std::vector<std::string> args;
  int64_t stop_ms = -1;
  bool has_params = false;
  std::string params;
  std::vector<std::pair<std::string, std::string>> files;  // name (may name the device), bytes
  std::string script;
};

// Splits the input; false for a malformed header.
bool parse_run_input(const std::string& text, RunInput& in);

// The device's name in an argument string, as the program takes it.
std::string device_of(const RunInput& in);

// A name that stays inside the working directory and can be created there.
bool plain_file_name(const std::string& name);

}  // namespace wholerun
