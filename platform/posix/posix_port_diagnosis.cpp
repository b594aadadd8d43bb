// Tells why a device did not open: the system error of a fresh open, the
// holder of its lock from /proc/locks, or a process that has it open.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/port_diagnosis.h"
#include "platform/posix/posix_serial_port.h"

namespace platform {

namespace {

std::string group_of(const struct stat& st) {
  const group* g = getgrgid(st.st_gid);
  return g != nullptr ? g->gr_name : std::to_string(st.st_gid);
}

// The process holding a flock on the file, from /proc/locks ("1: FLOCK
// ADVISORY WRITE <pid> <maj>:<min>:<inode> 0 EOF"); -1 when none is listed.
long lock_holder(const struct stat& st) {
  std::ifstream locks("/proc/locks");
  char want[64];
  std::snprintf(want, sizeof want, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long>(st.st_ino));
  for (std::string line; std::getline(locks, line);) {
    std::istringstream in(line);
    std::string id, kind, mode, access, file;
    long pid = -1;
    if (!(in >> id >> kind >> mode >> access >> pid >> file)) continue;
    if (kind == "FLOCK" && file == want && pid != getpid()) return pid;
  }
  return -1;
}

// A process other than this one with the device open; -1 when none is visible.
long opener_of(const struct stat& st) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  long found = -1;
  while (const dirent* e = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == getpid()) continue;
    const std::string fd_dir = std::string("/proc/") + e->d_name + "/fd";
    DIR* fds = opendir(fd_dir.c_str());
    if (fds == nullptr) continue;
    while (const dirent* f = readdir(fds)) {
      struct stat fs {};
      if (f->d_name[0] == '.' || stat((fd_dir + "/" + f->d_name).c_str(), &fs) != 0) continue;
      const bool same = S_ISCHR(st.st_mode) ? S_ISCHR(fs.st_mode) && fs.st_rdev == st.st_rdev
                                            : fs.st_dev == st.st_dev && fs.st_ino == st.st_ino;
      if (same) {
        found = pid;
        break;
      }
    }
    closedir(fds);
    if (found > 0) break;
  }
  closedir(proc);
  return found;
}

}  // namespace

std::string port_path(const std::string& device_name) {
  return PosixSerialPort::device_path(device_name);
}

OpenDiagnosis diagnose_open_failure(const std::string& device_name) {
  OpenDiagnosis d;
  d.path = PosixSerialPort::device_path(device_name);
  // A COMn link beside the per-device files that points nowhere is passed over
  // for /dev/ttyS(n-1); say so, since the link is what the user meant.
  struct stat link_st {};
  if (device_name.rfind("COM", 0) == 0 && lstat(device_name.c_str(), &link_st) == 0 &&
      S_ISLNK(link_st.st_mode)) {
    char target[4096];
    const ssize_t n = readlink(device_name.c_str(), target, sizeof target - 1);
    if (n > 0)
      d.note = "the link " + device_name + " here points at " + std::string(target, n) +
               ", which does not exist";
  }
  struct stat st {};
  if (stat(d.path.c_str(), &st) != 0) {
    d.failure = errno == EACCES ? OpenFailure::permission_denied : OpenFailure::no_device;
    d.detail = std::strerror(errno);
    return d;
  }
  d.group = group_of(st);
  const int fd = open(d.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    d.detail = std::strerror(e);
    if (e == EACCES || e == EPERM || e == EROFS) {
      d.failure = OpenFailure::permission_denied;
    } else if (e == EBUSY) {
      d.failure = OpenFailure::in_use;
      d.holder = lock_holder(st);
      if (d.holder < 0) d.holder = opener_of(st);
    } else if (e == ENXIO || e == ENODEV || e == ENOENT) {
      d.failure = OpenFailure::no_device;
    } else if (e == EISDIR) {
      d.failure = OpenFailure::not_serial;
    }
    return d;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    d.failure = OpenFailure::in_use;
    d.detail = std::strerror(errno);
    d.holder = lock_holder(st);
  } else {
    flock(fd, LOCK_UN);
    if (!isatty(fd)) {
      d.failure = OpenFailure::not_serial;
      d.detail = "not a terminal device";
    } else {
      d.detail = "the device opens now";
    }
  }
  close(fd);
  return d;
}

}  // namespace platform
