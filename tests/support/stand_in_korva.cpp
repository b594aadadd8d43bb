// A stand-in for KORVA that honours its file protocol at once, for volume
// tests and the benchmark: it reads the argument string and the number,
// writes a scripted marker into korvin_<device> and creates korvin2_<device>.
//
// Environment:
//   STAND_IN_SCRIPT  file of "NUMBER MARKER [MILLISECONDS [EXIT_CODE]]" lines;
//                    NUMBER "*" is the default line, "@DEVICE" wins over both
//                    for calls on that device. Without it: "$*$" at once.
//                    MARKER "-" writes no marker and no completion file.
//   STAND_IN_LOG     file to append one line per call to:
//                    "START_MS END_MS DEVICE NUMBER MESSAGE_BYTES MESSAGE_FNV1A ARGSTRING"
//   STAND_IN_FDS     file to write the open descriptors to, one a line, and
//                    then the environment, one "NAME=VALUE" a line
// Like KORVA, SIGINT/SIGTERM delete the exchange file, create the completion
// file and end with 98, and a missing parameters file ends with 0 and no
// completion file.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/message_hash.h"

namespace {

volatile sig_atomic_t stop = 0;
void on_signal(int) { stop = 1; }

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

struct Line {
  std::string marker = "$*$";
  int64_t ms = 0;
  int exit_code = 0;
};

Line scripted(const std::string& number, const std::string& device) {
  Line fallback;
  const char* path = std::getenv("STAND_IN_SCRIPT");
  if (!path) return fallback;
  std::ifstream in(path);
  std::optional<Line> by_number;
  std::string text;
  while (std::getline(in, text)) {
    std::istringstream fields(text);
    std::string n;
    Line line;
    if (!(fields >> n >> line.marker)) continue;
    fields >> line.ms >> line.exit_code;
    if (n == "@" + device) return line;
    if (n == number && !by_number) by_number = line;
    if (n == "*") fallback = line;
  }
  return by_number ? *by_number : fallback;
}

extern "C" char** environ;

// What the stand-in inherited: its descriptors, apart from the listing's own.
void write_inherited(const char* path) {
  std::string text;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != ".." && name != std::to_string(dirfd(dir))) text += name + "\n";
    }
    closedir(dir);
  }
  for (char** e = environ; *e; ++e) text += std::string(*e) + "\n";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void touch(const std::string& path) { std::ofstream(path, std::ios::binary | std::ios::trunc); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::string(argv[1]).size() < 6) return 2;
  if (const char* fds = std::getenv("STAND_IN_FDS")) write_inherited(fds);
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  const int64_t start = now_ms();
  const std::string args = argv[1], number = argv[2], device = args.substr(5);
  const std::string exchange = "korvin_" + device, completion = "korvin2_" + device;
  if (access(("params_" + device).c_str(), R_OK) != 0) return 0;
  std::ifstream in(exchange, std::ios::binary);
  const std::string message(std::istreambuf_iterator<char>(in), {});
  std::printf("stand-in KORVA calls %s on %s\n", number.c_str(), device.c_str());
  const Line line = scripted(number, device);
  int exit_code = line.exit_code;
  for (int64_t waited = 0; waited < line.ms && !stop; waited += 5)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (stop) {
    std::remove(exchange.c_str());
    exit_code = 98;
  } else if (line.marker != "-") {
    std::ofstream(exchange, std::ios::binary | std::ios::trunc) << line.marker << "\n";
  }
  if (const char* log = std::getenv("STAND_IN_LOG")) {
    const std::string text = std::to_string(start) + " " + std::to_string(now_ms()) + " " + device +
                             " " + number + " " + std::to_string(message.size()) + " " +
                             fnv1a(message) + " " + args + "\n";
    const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      [[maybe_unused]] auto n = write(fd, text.data(), text.size());
      close(fd);
    }
  }
  if (stop || line.marker != "-") touch(completion);
  return exit_code;
}
