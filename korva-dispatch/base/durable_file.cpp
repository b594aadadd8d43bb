/*
 * Replaces a file through a sibling ".part" file: all bytes are written and synced, the file is
 * closed, renamed over the target, and then the containing folder is synced. A failure up to the
 * rename removes the temporary file; a failed folder sync is reported even though the new file is
 * already in place.
 */
#include "korva-dispatch/base/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace dispatch {
namespace {

bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried. A write of zero bytes counts as a failure, so the loop
    // cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string folder_of(const std::string& path) {
  // "msg.wav" gives ".", "/msg.wav" gives "/", and "/var/k/msg.wav" gives "/var/k".
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The rename lives in the folder: until the folder is synced a power loss
// may bring back the old name.
bool sync_folder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

}  // namespace

Outcome<void> write_durably(const std::string& path, const std::string& bytes, mode_t mode) {
  const std::string tmp = path + ".part";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Failure{"cannot write " + tmp};
  const bool written = write_all(fd, bytes) && fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  // The rename happens only after the data is synced and the file closed, so the target never
  // names a partly written file.
  if (!written || !closed || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return Failure{"cannot write " + path};
  }
  if (!sync_folder(folder_of(path))) return Failure{"cannot sync the folder of " + path};
  return {};
}

}  // namespace dispatch
