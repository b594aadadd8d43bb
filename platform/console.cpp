/*
 * Builds the system-error line shared by every console and sends it through err.
 */
#include "platform/console.h"

#include <cstring>
#include <string>

namespace platform {

void Console::sys_err(std::string_view message, int errnum) {
  std::string line(message);
  line += ": ";
  line += std::strerror(errnum);
  line += "\n";
  err(line);
}

}  // namespace platform
