#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>

#include "platform/console.h"

namespace platform {

namespace {

// The run time translates "\n" to "\r\n" on text streams; the texts carry
// their own line ends ("\n\r") and must leave as they are.
void use_binary_streams() {
  static const bool done = [] {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return true;
  }();
  (void)done;
}

}  // namespace

void StdConsole::out(std::string_view text) {
  use_binary_streams();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void StdConsole::err(std::string_view text) {
  use_binary_streams();
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace platform
