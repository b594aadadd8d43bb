#pragma once
#include <string>

namespace platform {

// Why a serial device could not be opened, in the terms a user can act on.
enum class OpenFailure {
  no_device,          // nothing of that name, or nothing behind it
  permission_denied,  // the user may not read and write it
  in_use,             // another process holds it
  not_serial,         // it opens, but is no serial device
  unknown,            // the system gave another reason (see `detail`)
};

struct OpenDiagnosis {
  OpenFailure failure = OpenFailure::unknown;
  std::string path;    // what the device name opens on this platform
  long holder = -1;    // the process that holds the device, where the system tells; -1 unknown
  std::string group;   // the group that may use the device (POSIX), "" unknown
  std::string detail;  // the system's own words for the error
  std::string note;    // what else helps: a link that points nowhere; "" none
};

// The path that the serial port opens for a device name on this platform.
[[nodiscard]] std::string port_path(const std::string& device_name);

// Looks again at a device that the serial port failed to open, and tells why.
// Opens nothing for longer than the look takes.
[[nodiscard]] OpenDiagnosis diagnose_open_failure(const std::string& device_name);

}  // namespace platform
