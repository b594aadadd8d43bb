// The Windows form of atomic_file.cpp: the same names and messages, with the
// file calls of the C run time in binary mode and the replacing move.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "korva-voice/atomic_file.h"
#include "korva-voice/win32_errno.h"

namespace kv {

namespace {

std::string reason(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

// Six characters after the final name, tried until one is new, as mkstemp does.
int create_unique(const std::string& path, std::string& name) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned long long seed =
      GetTickCount64() ^ (static_cast<unsigned long long>(GetCurrentProcessId()) << 20);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    name = path + ".tmp-";
    for (int i = 0; i < 6; ++i) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      name += kChars[(seed >> 33) % (sizeof kChars - 1)];
    }
    int fd = -1;
    const errno_t err = _sopen_s(&fd, name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                                 _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (err == 0) return fd;
    if (err != EEXIST) {
      errno = err;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
  std::string name;
  const int fd = create_unique(path_, name);
  if (fd < 0) throw std::runtime_error(reason("cannot write", path_, errno));
  _close(fd);
  temp_ = name;
}

AtomicFile::~AtomicFile() {
  if (!done_) DeleteFileA(temp_.c_str());
}

void AtomicFile::commit() {
  // On disk before it takes the name, as on Linux: a crash leaves the old file
  // or the whole new one.
  const HANDLE h = CreateFileA(temp_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    throw std::runtime_error(reason("cannot write", path_, errno_of_win32(GetLastError())));
  const bool flushed = FlushFileBuffers(h) != 0;
  const unsigned long error = GetLastError();
  CloseHandle(h);
  if (!flushed) throw std::runtime_error(reason("cannot write", path_, errno_of_win32(error)));
  // Windows' plain rename refuses an existing target; this move replaces it.
  if (!MoveFileExA(temp_.c_str(), path_.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    throw std::runtime_error(reason("cannot write", path_, errno_of_win32(GetLastError())));
  done_ = true;
}

void write_bytes_atomic(const std::string& path, const std::vector<uint8_t>& bytes) {
  AtomicFile file(path);
  int fd = -1;
  if (_sopen_s(&fd, file.temp_path().c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY, _SH_DENYNO, 0) != 0)
    throw std::runtime_error(reason("cannot write", path, errno));
  size_t done = 0;
  while (done < bytes.size()) {
    // The run time writes at most INT_MAX bytes a call.
    const unsigned chunk = static_cast<unsigned>(std::min<size_t>(bytes.size() - done, 1u << 30));
    const int n = _write(fd, bytes.data() + done, chunk);
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      _close(fd);
      throw std::runtime_error(reason("cannot write", path, err));
    }
    done += static_cast<size_t>(n);
  }
  if (_close(fd) != 0) throw std::runtime_error(reason("cannot write", path, errno));
  file.commit();
}

}  // namespace kv
