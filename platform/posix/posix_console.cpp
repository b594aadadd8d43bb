#include <cstdio>
#include <cstring>

#include "platform/console.h"

namespace platform {

void Console::sys_err(std::string_view message, int errnum) {
  std::string line(message);
  line += ": ";
  line += std::strerror(errnum);
  line += "\n";
  err(line);
}

void StdConsole::out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void StdConsole::err(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace platform
