/*
 * Supplies KORVA's usage text and version line to the platform's standard-option handler, which
 * prints the matching answer and gives the exit code only for --help, -h or --version. The usage
 * text documents the argument word by character position, the per-device files and the exit codes.
 */
#include "korva/run/help_version.h"

#include "platform/standard_options.h"

namespace korva {
namespace {

// Tracing the example "020N-COM1" by position: '0' gives no byte echo, '2' gives 115200 baud and
// the "+" commands, '0' means not local, 'N' means no dial modifier, '-' is the separator and
// "COM1" is the device name.
const char* const kUsage =
    "Usage: korva ARGUMENTS [NUMBER | SPEAKER]\n"
    "       korva --help | -h | --version\n"
    "\n"
    "Makes or takes one telephone call through a voice modem on a serial port.\n"
    "\n"
    "ARGUMENTS is one word, read by character position:\n"
    "  0    1 echoes every byte received from the modem\n"
    "  1    speed: 0 19200 baud, 1 38400, 2 115200; 2 also selects the \"+\" voice\n"
    "       commands, 0 and 1 the \"#\" ones\n"
    "  2    local mode: not 0 uses the modem's own speaker and microphone\n"
    "  3    dial modifier put between ATD and the number (T, P, ...); N for none\n"
    "  4    any separator\n"
    "  5..  device name, also the suffix of every per-device file\n"
    "\n"
    "With NUMBER, KORVA dials it and plays the message of korvin_DEVICE; with\n"
    "SPEAKER it plays the message on the modem's speaker; with neither it answers\n"
    "a call and records the caller into korvin_DEVICE.\n"
    "\n"
    "Files in the working directory: params_DEVICE (settings, read at start),\n"
    "korvin_DEVICE (the message before the run, the result marker or the recording\n"
    "after it), korvin2_DEVICE (created empty when the run is over), code_DEVICE\n"
    "(the message while a security code is required).\n"
    "\n"
    "Exit status: 0 when a run ended (its result is the marker in korvin_DEVICE),\n"
    "98 after an interrupt, 2 for a missing or short argument string.\n"
    "Example: korva 020N-COM1 0123456\n"
    "See korva(1).\n";

}  // namespace

std::optional<int> answer_help_or_version(int argc, const char* const* argv) {
  // KORVA_VERSION is pasted next to the literals, so it must be defined at build time as a string
  // literal.
  return platform::answer_standard_option(argc, argv, kUsage, "korva " KORVA_VERSION "\n");
}

}  // namespace korva
