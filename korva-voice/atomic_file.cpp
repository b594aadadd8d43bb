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
  if (std::rename(temp_.c_str(), path_.c_str()) != 0)
    throw std::runtime_error(reason("cannot write", path_));
  done_ = true;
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
