/*
 * Answers --help, -h and --version by handing the usage text and a version line to the shared
 * standard-option handler; any other command line passes on as a conversion run.
 */
#include "meldrax/help_version.h"

#include "platform/standard_options.h"

namespace meldrax {
namespace {

const char* const kUsage =
    "Usage: meldrax\n"
    "       meldrax --help | -h | --version\n"
    "\n"
    "Converts the fourteen prompt files of the working directory in place from\n"
    "G.711 mu-law to 8-bit unsigned linear samples, in this order: zero one two\n"
    "three four five six seven eight nine star verif1 verif2 security.\n"
    "A missing file is reported and skipped. A second run converts the converted\n"
    "files again, so run it once on each new set of prompts.\n"
    "\n"
    "Any other argument is ignored. Exit status: always 0.\n"
    "See meldrax(1).\n";

}  // namespace

std::optional<int> answer_help_or_version(int argc, const char* const* argv) {
  // The version line is joined from adjacent string literals at compile time.
  return platform::answer_standard_option(argc, argv, kUsage, "meldrax " KORVA_VERSION "\n");
}

}  // namespace meldrax
