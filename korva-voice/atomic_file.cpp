#include "korva-voice/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kv {

namespace {

std::string reason(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
  std::string templ = path_ + ".tmp-XXXXXX";
  const int fd = mkstemp(templ.data());
  if (fd < 0) throw std::runtime_error(reason("cannot write", path_));
  // mkstemp makes the file 0600; a finished file gets the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  (void)fchmod(fd, 0666 & ~mask);
  close(fd);
  temp_ = templ;
}

AtomicFile::~AtomicFile() {
  if (!done_) unlink(temp_.c_str());
}

void AtomicFile::commit() {
  // On disk before it takes the name: a crash then leaves the old file or the
  // whole new one, never a new name over data still in memory.
  const int fd = open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(reason("cannot write", path_));
  const bool synced = fsync(fd) == 0;
  const std::string why = synced ? "" : reason("cannot write", path_);
  close(fd);
  if (!synced) throw std::runtime_error(why);
  if (std::rename(temp_.c_str(), path_.c_str()) != 0)
    throw std::runtime_error(reason("cannot write", path_));
  done_ = true;
  // The rename itself lasts once the folder is on disk.
  const size_t slash = path_.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)fsync(dir);
    close(dir);
  }
}

void write_bytes_atomic(const std::string& path, const std::vector<uint8_t>& bytes) {
  AtomicFile file(path);
  const int fd = open(file.temp_path().c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) throw std::runtime_error(reason("cannot write", path));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string why = reason("cannot write", path);
      close(fd);
      throw std::runtime_error(why);
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) throw std::runtime_error(reason("cannot write", path));
  file.commit();
}

}  // namespace kv
