#include "platform/win32/win32_serial_port.h"

#include <algorithm>
#include <cerrno>

#include "platform/clock.h"
#include "platform/interrupt.h"
#include "platform/wake_wait.h"
#include "platform/win32/win32_cancel.h"

namespace platform {

namespace {

// A waiting read is made of system reads this long at most, so that a stop
// is seen soon even where a blocked read cannot be cancelled.
constexpr int64_t kWakeSliceMs = 50;
constexpr DWORD kDefaultWriteMs = 2000;

bool has_namespace_prefix(const std::string& name) {
  auto slash = [](char c) { return c == '\\' || c == '/'; };
  return name.size() >= 4 && slash(name[0]) && slash(name[1]) &&
         (name[2] == '.' || name[2] == '?') && slash(name[3]);
}

bool same(const COMMTIMEOUTS& a, const COMMTIMEOUTS& b) {
  return a.ReadIntervalTimeout == b.ReadIntervalTimeout &&
         a.ReadTotalTimeoutMultiplier == b.ReadTotalTimeoutMultiplier &&
         a.ReadTotalTimeoutConstant == b.ReadTotalTimeoutConstant &&
         a.WriteTotalTimeoutMultiplier == b.WriteTotalTimeoutMultiplier &&
         a.WriteTotalTimeoutConstant == b.WriteTotalTimeoutConstant;
}

DWORD chunk_size(size_t n) { return static_cast<DWORD>(std::min<size_t>(n, MAXDWORD)); }

}  // namespace

int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
      return EBUSY;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
      return ENOTTY;
    case ERROR_OPERATION_ABORTED:
      return EINTR;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

std::string Win32SerialPort::device_path(const std::string& device_name) {
  if (has_namespace_prefix(device_name)) return device_name;
  return "\\\\.\\" + device_name;
}

void Win32SerialPort::force_line_settings(DCB& dcb, int speed_index) {
  dcb.BaudRate = speed_index == 1 ? CBR_38400 : speed_index == 2 ? CBR_115200 : CBR_19200;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
  dcb.fOutxCtsFlow = TRUE;
  // Voice data is binary: nothing may be swallowed, replaced or stop the reads.
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fNull = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fAbortOnError = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
}

COMMTIMEOUTS Win32SerialPort::polling_profile(DWORD write_ms) {
  return COMMTIMEOUTS{MAXDWORD, 0, 0, 0, write_ms};
}

COMMTIMEOUTS Win32SerialPort::waiting_profile(DWORD wait_ms, DWORD write_ms) {
  return COMMTIMEOUTS{0, 0, wait_ms, 0, write_ms};
}

Win32SerialPort::~Win32SerialPort() {
  if (is_open()) CloseHandle(handle_);
}

bool Win32SerialPort::open(const std::string& device_name) {
  if (is_open()) close();
  const std::string path = device_path(device_name);
  const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // A fresh port starts empty: stale replies must not answer a new command.
  PurgeComm(h, PURGE_RXCLEAR);
  handle_ = h;
  known_ = false;
  found_state_.reset();
  found_timeouts_.reset();
  COMMTIMEOUTS held{};
  if (GetCommTimeouts(h, &held)) found_timeouts_ = held;
  apply(waiting_profile(2000, kDefaultWriteMs));  // a failure shows at the next read
  return true;
}

void Win32SerialPort::close() {
  if (!is_open()) return;
  // Let the output drain for up to 2 s; discard it only when it is stuck, so
  // that a close with CTS held low cannot stall.
  const int64_t end = monotonic_ms() + 2000;
  bool drained = false;
  for (;;) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(handle_, &errors, &status) || status.cbOutQue == 0) {
      drained = true;
      break;
    }
    if (monotonic_ms() >= end) break;
    Sleep(10);
  }
  if (!drained) PurgeComm(handle_, PURGE_TXABORT | PURGE_TXCLEAR);
  PurgeComm(handle_, PURGE_RXCLEAR);
  CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  known_ = false;
}

ConfigureResult Win32SerialPort::configure(int speed_index) {
  ConfigureResult r;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!is_open() || !GetCommState(handle_, &dcb)) {
    r.get_ok = false;
    r.get_error = is_open() ? errno_of(GetLastError()) : EBADF;
    dcb = DCB{};
    dcb.DCBlength = sizeof dcb;
    // SetCommState refuses equal flow-control characters, even unused ones.
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
  } else if (!found_state_) {
    found_state_ = dcb;
  }
  force_line_settings(dcb, speed_index);
  if (!is_open() || !SetCommState(handle_, &dcb)) {
    r.set_ok = false;
    r.set_error = is_open() ? errno_of(GetLastError()) : EBADF;
  }
  return r;
}

bool Win32SerialPort::restore_settings() {
  if (!is_open()) return true;
  bool ok = true;
  if (found_state_) ok = SetCommState(handle_, &*found_state_) != 0;
  if (found_timeouts_) {
    COMMTIMEOUTS held = *found_timeouts_;
    ok = SetCommTimeouts(handle_, &held) != 0 && ok;
    known_ = false;
  }
  return ok;
}

int Win32SerialPort::apply(const COMMTIMEOUTS& profile) {
  if (known_ && same(in_force_, profile)) return 0;
  known_ = false;
  // Every field comes from the profile; what the port held is read, not kept.
  COMMTIMEOUTS held{};
  const int get_error = GetCommTimeouts(handle_, &held) ? 0 : errno_of(GetLastError());
  COMMTIMEOUTS next = profile;
  if (!SetCommTimeouts(handle_, &next)) return errno_of(GetLastError());
  if (get_error != 0) return get_error;
  in_force_ = profile;
  known_ = true;
  return 0;
}

// A failed port takes the rest of its time-out, so that no wait spins.
void Win32SerialPort::wait_rest(int64_t end_ms, PortResult& r) {
  if (end_ms - monotonic_ms() <= 0) return;
  if (wait_until(watch_, end_ms) == WaitEnd::woken) r.woken = true;
}

PortResult Win32SerialPort::read(uint8_t* buf, size_t max, int timeout_ms) {
  PortResult r;
  const int64_t end = monotonic_ms() + std::max(timeout_ms, 0);
  const DWORD write_ms = known_ ? in_force_.WriteTotalTimeoutConstant : kDefaultWriteMs;
  auto fail = [&](int error) {
    r.failed = true;
    r.error = error;
    wait_rest(end, r);
    return r;
  };
  if (!is_open()) return fail(EBADF);
  if (max == 0) return r;
  if (watch_ && watch_->wakes_waits()) {
    r.woken = true;
    return r;
  }
  DWORD n = 0;
  if (timeout_ms <= 1) {
    // A 1 ms total would wait for the system's timer tick; this returns at once.
    if (const int e = apply(polling_profile(write_ms))) return fail(e);
    if (!ReadFile(handle_, buf, chunk_size(max), &n, nullptr))
      return fail(errno_of(GetLastError()));
    r.count = n;
    return r;
  }
  for (;;) {
    const int64_t left = end - monotonic_ms();
    if (left <= 0) return r;
    const auto slice = static_cast<DWORD>(std::min(left, kWakeSliceMs));
    if (const int e = apply(waiting_profile(slice, write_ms))) return fail(e);
    if (!ReadFile(handle_, buf, 1, &n, nullptr)) return fail(errno_of(GetLastError()));
    if (n == 1) break;
    if (watch_ && watch_->wakes_waits()) {
      r.woken = true;
      return r;
    }
  }
  r.count = 1;
  // The first byte came; take whatever else is already there without waiting.
  if (max > 1 && apply(polling_profile(write_ms)) == 0 &&
      ReadFile(handle_, buf + 1, chunk_size(max - 1), &n, nullptr))
    r.count += n;
  return r;
}

PortResult Win32SerialPort::write(const uint8_t* buf, size_t len, int timeout_ms) {
  PortResult r;
  if (!is_open()) {
    r.failed = true;
    r.error = EBADF;
    return r;
  }
  // A write constant of 0 would mean no time-out at all.
  COMMTIMEOUTS profile = known_ ? in_force_ : waiting_profile(2000, kDefaultWriteMs);
  profile.WriteTotalTimeoutMultiplier = 0;
  profile.WriteTotalTimeoutConstant = static_cast<DWORD>(std::max(timeout_ms, 1));
  if (const int e = apply(profile)) {
    r.failed = true;
    r.error = e;
    return r;
  }
  DWORD n = 0;
  BOOL ok = TRUE;
  DWORD error = 0;
  {
    CancellableCall call(watch_);
    if (call.stopped()) {
      r.woken = true;
      return r;
    }
    ok = WriteFile(handle_, buf, chunk_size(len), &n, nullptr);
    if (!ok) error = GetLastError();
  }
  r.count = n;
  if (n < len && watch_ && watch_->wakes_waits()) {
    r.woken = true;
    return r;
  }
  // A write cut short by its time-out is no failure: the count tells what went out.
  if (!ok) {
    r.failed = true;
    r.error = errno_of(error);
  }
  return r;
}

std::unique_ptr<SerialPort> make_system_serial_port(InterruptWatch* watch) {
  return std::make_unique<Win32SerialPort>(watch);
}

}  // namespace platform
