// korva-voice: makes voice messages and prompts for KORVA, turns recordings into WAV.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/grammar.h"
#include "korva-voice/cli.h"
#include "korva-voice/commands.h"

#ifndef KORVA_VERSION
// A build may define KORVA_VERSION itself; string-literal concatenation pastes it into the
// --version line.
#define KORVA_VERSION "1.0.0"
#endif

namespace {

const char* const kHelp =
    "usage: korva-voice COMMAND ... (korva-voice COMMAND --help for its options)\n"
    "  message IN OUT --coding C [--rate HZ] [--normalize]   audio file to a message\n"
    "  say TEXT OUT --coding C [--rate HZ] [--voice V]       text to a message\n"
    "  prompts DIR OUTDIR [--prefix P] [--rate HZ] [--mulaw] [--say]\n"
    "                                                        the fourteen prompt files\n"
    "  wav IN OUT.wav --coding C [--rate HZ]                 message or recording to WAV\n"
    "  info FILE --coding C [--rate HZ] [--prompt]           check a file before a call\n"
    "Codings: u8, s8, ulaw, alaw, s16le. Exit codes: 0 done, 2 error or bad usage;\n"
    "info: 1 when it found a problem. --version prints the version.\n";

}  // namespace

// Returns 0 for help and version, and 2 for no arguments, an unknown command, a usage error or any
// other exception. Otherwise it returns the command's own result, which for info is 1 when a
// problem was found.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::cerr << kHelp;
    return 2;
  }
  const std::string& command = args[0];
  // Help that was asked for goes to standard output with 0, while help shown because nothing was
  // given goes to standard error with 2.
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kHelp;
    return 0;
  }
  if (command == "--version") {
    std::cout << "korva-voice " KORVA_VERSION "\n";
    return 0;
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  try {
    if (command == "message") return kv::cmd_message(rest);
    if (command == "say") return kv::cmd_say(rest);
    if (command == "prompts") return kv::cmd_prompts(rest);
    if (command == "wav") return kv::cmd_wav(rest);
    if (command == "info") return kv::cmd_info(rest);
    // An unknown command is reported here and then falls through to the shared return of 2.
    std::cerr << cli::usage_error_text(
        "korva-voice", "unknown command '" + command + "' (message, say, prompts, wav, info)");
  } catch (const kv::UsageError& e) {
    // A usage error is reported under the command's name, unlike other exceptions, which carry
    // only the program name.
    std::cerr << cli::usage_error_text("korva-voice " + command, e.what());
  } catch (const std::exception& e) {
    std::cerr << "korva-voice: " << e.what() << "\n";
  }
  return 2;
}
