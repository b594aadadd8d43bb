// A small host program for the harness tests: it opens the device the way the
// real program does (exclusive, non-blocking, raw), brings the modem up,
// sends one transmission and releases the line. Arguments: the argument
// string ("020N-COM7": device from the sixth character on) and optionally
// milliseconds to pause before the transmission. Exits 98 after SIGINT or
// SIGTERM, as the real program does.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t g_interrupted = 0;
int g_fd = -1;

void on_signal(int) { g_interrupted = 1; }

int open_device(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
    close(fd);
    return -1;
  }
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  tcflush(fd, TCIFLUSH);
  return fd;
}

void close_device() {
  ioctl(g_fd, TIOCNXCL);
  close(g_fd);
  g_fd = -1;
}

void send(const std::string& s) {
  if (write(g_fd, s.data(), s.size()) != static_cast<ssize_t>(s.size())) perror("write");
}

// Reads lines until `word` or `ms` milliseconds; a signal cuts it short
// unless `shielded`.
bool wait_line(const std::string& word, int ms, bool shielded = false) {
  std::string line;
  for (; ms > 0 && (shielded || !g_interrupted); ms -= 10) {
    pollfd p{g_fd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    char c = 0;
    if (read(g_fd, &c, 1) != 1) continue;
    if (c == '\r') continue;
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line == word) return true;
    line.clear();
  }
  return false;
}

void release(const std::string& device) {
  send(std::string("\x10\x03", 2));
  close_device();
  g_fd = open_device(device);
  if (g_fd < 0) return;
  send("AT +FCLASS=0\r");
  wait_line("OK", 2000, true);
  send("AT H0\r");
  wait_line("OK", 2000, true);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  if (argc < 2 || std::strlen(argv[1]) < 6) return 2;
  const std::string device = argv[1] + 5;
  g_fd = open_device(device);
  if (g_fd < 0) {
    std::fprintf(stderr, "Error opening %s\n", device.c_str());
    return 0;
  }
  std::printf("****  Device %s is opened  ****\n\r", device.c_str());
  std::fflush(stdout);
  send("ATZ\r");
  bool ok = wait_line("OK", 2000);
  send("AT +FCLASS=8\r");
  ok = ok && wait_line("OK", 2000);
  if (argc > 2) usleep(static_cast<useconds_t>(std::atoi(argv[2])) * 1000);
  if (ok && !g_interrupted) {
    send("AT +VTX\r");
    wait_line("CONNECT", 2000);
    send(std::string("voice\x10\x10\x10\x03", 9));
    wait_line("OK", 2000);
  }
  release(device);
  if (g_interrupted) {
    std::fprintf(stderr, "interrupted\n");
    return 98;
  }
  if (FILE* f = std::fopen(("korvin2_" + device).c_str(), "w")) std::fclose(f);
  std::printf("****  done  ****\n\r");
  return 0;
}
