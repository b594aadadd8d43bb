/*
 * Replaces a file by writing the new bytes to a fresh file beside it, flushing them and moving
 * that file over the original, so any failure leaves the old contents whole and deletes the new
 * file. The original's attributes go onto the new file before the move.
 */
#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/files.h"

namespace platform {

namespace {

bool write_all(HANDLE h, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // Pieces of at most 1 MiB keep each length within a DWORD whatever the span's size.
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    DWORD wrote = 0;
    // A write that takes nothing ends the loop as a failure instead of spinning.
    if (!WriteFile(h, bytes.data() + done, piece, &wrote, nullptr) || wrote == 0) return false;
    done += wrote;
  }
  return true;
}

// A new file beside `path` under a name no other file has.
HANDLE create_beside(const std::string& path, std::string& temp) {
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The process id and a counter that grows across calls make each name; a name that already
    // exists is retried, up to 100 times, and any other error gives up at once.
    temp = path + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    const HANDLE h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

ReplaceResult replace_file_contents(const std::string& path, std::span<const uint8_t> bytes) {
  // Opened for writing but never truncated: it only asks whether the file may be written.
  const HANDLE original = CreateFileA(path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (original == INVALID_HANDLE_VALUE) return ReplaceResult::not_writable;
  CloseHandle(original);
  // The new file keeps the old one's attributes (read-only where the system let it be written).
  const DWORD attributes = GetFileAttributesA(path.c_str());

  std::string temp;
  const HANDLE h = create_beside(path, temp);
  if (h == INVALID_HANDLE_VALUE) return ReplaceResult::not_writable;
  const bool written = write_all(h, bytes) && FlushFileBuffers(h);
  const bool closed = CloseHandle(h) != 0;
  // A failure to set them is ignored: the file is still replaced, with default attributes.
  if (written && closed && attributes != INVALID_FILE_ATTRIBUTES)
    (void)SetFileAttributesA(temp.c_str(), attributes & (FILE_ATTRIBUTE_READONLY |
                                                         FILE_ATTRIBUTE_HIDDEN |
                                                         FILE_ATTRIBUTE_SYSTEM |
                                                         FILE_ATTRIBUTE_ARCHIVE));
  if (!written || !closed ||
      !MoveFileExA(temp.c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileA(temp.c_str());
    return ReplaceResult::write_failed;
  }
  return ReplaceResult::replaced;
}

}  // namespace platform
