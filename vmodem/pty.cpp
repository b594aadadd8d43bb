/*
 * Opens a pseudo-terminal pair in which the modem keeps its own descriptor of the device side as
 * well as the controlling side, and manages the symbolic link that names the device. open_pty
 * resets the Pty and then sets up, opens and configures both sides in turn; each failure closes
 * what was opened and leaves an error text. close_pty closes both descriptors and resets the
 * struct, so closing twice closes nothing the second time.
 */
#include "vmodem/pty.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vmodem {

namespace {

// Reads errno, so it must run right after the failing call and before any cleanup call.
std::string fail(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

bool open_pty(Pty& pty, std::string& error) {
  // Resetting first leaves every field at -1 on failure, so close_pty on a failed Pty closes
  // nothing.
  pty = Pty{};
  const int control = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (control < 0) {
    error = fail("posix_openpt");
    return false;
  }
  char name[128] = {};
  if (grantpt(control) != 0 || unlockpt(control) != 0 ||
      ptsname_r(control, name, sizeof name) != 0) {
    error = fail("pseudo-terminal set-up");
    ::close(control);
    return false;
  }
  // The controlling side becomes non-blocking only after the device path is known; the device side
  // is opened non-blocking on its own.
  const int flags = fcntl(control, F_GETFL);
  fcntl(control, F_SETFL, flags | O_NONBLOCK);
  // Holding this descriptor keeps the controlling side from seeing a hang-up when a host closes
  // the device.
  const int device = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (device < 0) {
    error = fail("open device side");
    ::close(control);
    return false;
  }
  // Raw from the start: the line discipline must neither echo nor touch CR,
  // DLE or flow-control bytes, whatever the host does with the settings.
  termios t{};
  // When tcgetattr fails the device keeps its default settings and open_pty still succeeds.
  if (tcgetattr(device, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(device, TCSANOW, &t);
  }
  pty.control = control;
  pty.device = device;
  pty.device_path = name;
  return true;
}

void close_pty(Pty& pty) {
  if (pty.device >= 0) ::close(pty.device);
  if (pty.control >= 0) ::close(pty.control);
  pty = Pty{};
}

bool place_link(const std::string& link, const std::string& target, std::string& error) {
  struct stat st {};
  // lstat looks at the link itself, so a dangling link is still found and replaced.
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      error = link + " exists and is not a symbolic link";
      return false;
    }
    ::unlink(link.c_str());
  }
  if (symlink(target.c_str(), link.c_str()) != 0) {
    error = fail(("symlink " + link).c_str());
    return false;
  }
  return true;
}

void remove_link(const std::string& link, const std::string& target) {
  char buf[256] = {};
  // Reads at most 255 bytes, so a longer target never matches; a missing path or a non-link gives
  // n < 0 and nothing is removed.
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n > 0 && target == std::string(buf, static_cast<size_t>(n))) ::unlink(link.c_str());
}

}  // namespace vmodem
