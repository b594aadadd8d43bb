/*
 * Writes each text to stdout or stderr and flushes at once, so no output waits in stdio buffers.
 */
#include <cstdio>
#include <cstring>

#include "platform/console.h"

namespace platform {

void StdConsole::out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void StdConsole::err(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace platform
