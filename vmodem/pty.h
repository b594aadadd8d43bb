#pragma once
#include <string>

namespace vmodem {

// A pseudo-terminal whose device side the modem holds open itself, so that a
// host closing and reopening the device never leaves the controlling side
// hung up.
struct Pty {
  int control = -1;  // the modem's side, non-blocking
  int device = -1;   // the modem's own descriptor of the device, never read
  std::string device_path;
};

bool open_pty(Pty& pty, std::string& error);
void close_pty(Pty& pty);

// Makes `link` a symbolic link to `target`, replacing an older link but no
// other kind of file.
bool place_link(const std::string& link, const std::string& target, std::string& error);
// Removes `link` when it still points at `target`.
void remove_link(const std::string& link, const std::string& target);

}  // namespace vmodem
