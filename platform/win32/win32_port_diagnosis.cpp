// Tells why a port did not open, from the error of a fresh exclusive open.
#include <windows.h>

#include "platform/port_diagnosis.h"
#include "platform/win32/win32_serial_port.h"

namespace platform {

namespace {

std::string system_text(DWORD error) {
  char text[256] = {0};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, text, sizeof text, nullptr);
  std::string s(text, n);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s.empty() ? "system error " + std::to_string(error) : s;
}

}  // namespace

std::string port_path(const std::string& device_name) {
  return Win32SerialPort::device_path(device_name);
}

OpenDiagnosis diagnose_open_failure(const std::string& device_name) {
  OpenDiagnosis d;
  d.path = Win32SerialPort::device_path(device_name);
  const HANDLE h = CreateFileA(d.path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    d.detail = system_text(e);
    switch (e) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_BAD_UNIT:
      case ERROR_DEV_NOT_EXIST:
        d.failure = OpenFailure::no_device;
        break;
      // A serial port that another program has open answers "access denied";
      // Windows does not say which program.
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION:
        d.failure = OpenFailure::in_use;
        break;
      default:
        d.failure = OpenFailure::unknown;
    }
    return d;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(h, &dcb)) {
    d.failure = OpenFailure::not_serial;
    d.detail = system_text(GetLastError());
  } else {
    d.detail = "the port opens now";
  }
  CloseHandle(h);
  return d;
}

}  // namespace platform
