/*
 * Looks for a program first in the directory of the running executable, found through the
 * /proc/self/exe link, then in each PATH entry in order, and returns the first candidate that is
 * executable, or nothing.
 */
#include "korva-dispatch/config/find_program.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace dispatch {

std::optional<std::string> find_program(const std::string& name) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::string beside = (self.parent_path() / name).string();
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  // An unset PATH skips the loop entirely. A set but empty PATH still makes one pass, with the
  // empty entry standing for ".". Empty entries are the current directory, so "/bin::/usr/bin"
  // tries "/bin", ".", then "/usr/bin".
  while (!rest.empty() || path) {
    const auto colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    const std::string candidate = (std::filesystem::path(dir.empty() ? "." : dir) / name).string();
    if (access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate, ec))
      return candidate;
    if (colon == std::string::npos) break;
    rest = rest.substr(colon + 1);
  }
  return std::nullopt;
}

}  // namespace dispatch
