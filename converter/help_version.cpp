/*
 * Answers --help, -h or --version when one of them is the first argument, printing the text to
 * stdout and returning exit status 0. Any other first argument, or none, gives nullopt, and the
 * caller goes on with the conversion. Later arguments are not looked at.
 */
#include "converter/help_version.h"

#include <cstdio>
#include <cstring>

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
  if (argc < 2) return std::nullopt;
  const char* first = argv[1];
  const char* answer = nullptr;
  if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0) {
    answer = kUsage;
  } else if (std::strcmp(first, "--version") == 0) {
    // KORVA_VERSION must expand to a string literal, since it is joined to its neighbours at
    // compile time.
    answer = "meldrax " KORVA_VERSION "\n";
  } else {
    return std::nullopt;
  }
  std::fputs(answer, stdout);
  // Flushed so the text is out before the caller exits with the returned status.
  std::fflush(stdout);
  return 0;
}

}  // namespace meldrax
