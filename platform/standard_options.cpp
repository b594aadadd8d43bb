/*
 * Answers --help, -h and --version given as argv[1] by printing the matching text and returning 0;
 * a later argument or a longer word such as --helpx is not matched.
 */
#include "platform/standard_options.h"

#include <cstdio>
#include <cstring>

namespace platform {

std::optional<int> answer_standard_option(int argc, const char* const* argv, const char* usage,
                                          const char* version_line) {
  if (argc < 2) return std::nullopt;
  const char* first = argv[1];
  const char* answer = nullptr;
  if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0) {
    answer = usage;
  } else if (std::strcmp(first, "--version") == 0) {
    answer = version_line;
  } else {
    return std::nullopt;
  }
  // No line end is added to the text.
  std::fputs(answer, stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace platform
