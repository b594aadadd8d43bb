/*
 * Maps Windows error codes onto errno values: path errors to ENOENT, access and lock conflicts to
 * EACCES, full disks to ENOSPC, cross-device moves to EXDEV, and anything else to EIO.
 */
#include "korva-voice/win32_errno.h"

#include <windows.h>

#include <cerrno>

namespace kv {

int errno_of_win32(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    default:
      return EIO;
  }
}

}  // namespace kv
