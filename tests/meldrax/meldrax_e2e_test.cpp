// Runs the built meldrax program in a directory of its own and checks what it
// prints, the files it leaves and its exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process_run.h"
#include "tests/support/temp_dir.h"

#ifndef MELDRAX_BIN
#error "MELDRAX_BIN must name the meldrax program"
#endif

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

const char* const kFiles[] = {"zero",  "one",   "two",  "three", "four",   "five",   "six",
                              "seven", "eight", "nine", "star",  "verif1", "verif2", "security"};
const std::string kBanner = "\r\n\n---  MELDRAX  V:1 UPDATE=030707   ---\n\n\r";
const std::string kEndLine = "\n\r*** MELDRAX ---> End of MELDRAX requested from Keyboard\n\r";
// Mu-law bytes and what they become.
const Bytes kSamples = {0xFF, 0x7F, 0x80, 0x00, 0x10, 0x03, 0xFE, 0x7E};
const Bytes kConverted = {0x80, 0x80, 0xFD, 0x02, 0x41, 0x0E, 0x80, 0x7F};
const size_t kBufferSize = 500000;  // the largest prompt the program takes

std::string converting(const std::string& name) {
  return "****  MELDRAX  Converting " + name + " to 8-BIT LINEAR voice format\n\r";
}

std::string framed(const std::string& text) { return "****  " + text + "  ****\n\r"; }

std::string read_all(int fd) {
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      text.append(chunk, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return text;
    }
  }
}

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int wait_exit_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// True once no signal waits any more to be taken by the process `pid`.
bool signal_taken(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("ShdPnd:")) return std::stoull(line.substr(7), nullptr, 16) == 0;
  }
  return true;  // without the field there is nothing to wait for
}

// Ends a child that a failed check left running, and closes pipe ends.
struct Cleanup {
  pid_t pid = -1;
  std::vector<int> fds;
  ~Cleanup() {
    for (int fd : fds) ::close(fd);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      wait_exit_status(pid);
    }
  }
};

class MeldraxProgram : public ::testing::Test {
 protected:
  void write_file(const std::string& name, const Bytes& bytes) {
    std::ofstream f(dir_ / name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  }
  Bytes read_file(const std::string& name) {
    std::ifstream f(dir_ / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  // Starts meldrax in the test directory with the given standard output and
  // error, for a test that holds the other end of its output pipe itself.
  pid_t spawn(int out_fd, int err_fd) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir_.c_str()) != 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) _exit(126);
      ::execl(MELDRAX_BIN, "meldrax", static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }

  struct Result {
    std::string out;
    std::string err;
    int exit_status;
  };

  // Runs meldrax in the test directory; `before_exec` runs in the child just
  // before the program starts.
  Result run(const std::function<void()>& before_exec = {}) {
    const testkit::ProcessResult r =
        testkit::run_process(MELDRAX_BIN, {}, {dir_.string(), {}, before_exec}, 60);
    if (!r.started) return {"", "not started", -1};
    return {r.out, r.err, r.exit_code >= 0 ? r.exit_code : 1000 + r.term_signal};
  }

  testkit::TempDir tmp_{"meldrax-e2e"};
  fs::path dir_ = tmp_.path();
};

TEST_F(MeldraxProgram, ConvertsThePresentFilesAndReportsTheOthers) {
  write_file("zero", kSamples);
  write_file("three", {});
  write_file("security", {0x00, 0xFF});
  fs::create_directory(dir_ / "nine");
  fs::create_directory(dir_ / "elsewhere");
  write_file("elsewhere/one", kSamples);  // only names in the working directory count

  const Result r = run();

  std::string expected = kBanner;
  for (const std::string name : kFiles) {
    expected += converting(name);
    if (name != "zero" && name != "three" && name != "security") {
      expected += framed("Cannot open input file " + name);
    }
  }
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(read_file("zero"), kConverted);
  EXPECT_EQ(read_file("three"), Bytes{});
  EXPECT_EQ(read_file("security"), (Bytes{0x02, 0x80}));
  EXPECT_EQ(read_file("elsewhere/one"), kSamples);
  EXPECT_TRUE(fs::is_directory(dir_ / "nine"));
  EXPECT_FALSE(fs::exists(dir_ / "one"));
}

// Files may not grow past 8 bytes: "zero" (20 bytes) cannot be written back,
// the run reports it and goes on.
TEST_F(MeldraxProgram, ReportsAFailedWriteAndGoesOn) {
  write_file("zero", Bytes(20, 0xFF));
  write_file("one", kSamples);

  const Result r = run([] {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails instead of killing
    const rlimit limit{8, 8};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });

  std::string expected = kBanner + converting("zero") + framed("Cannot write output file zero");
  for (const std::string name : kFiles) {
    if (name == "zero") continue;
    expected += converting(name);
    if (name != "one") expected += framed("Cannot open input file " + name);
  }
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(read_file("one"), kConverted);
}

// A prompt that cannot be written back keeps its old bytes, whole, and the run
// prints what it always printed for it; every other prompt is converted.
TEST_F(MeldraxProgram, APromptThatCannotBeWrittenKeepsItsOldBytes) {
  // "zero" is the only prompt over 1 KB; "one" is read-only. Root may write
  // any file, so then the program runs as an unprivileged user.
  const Bytes large = [] {
    Bytes b(3000);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7);
    return b;
  }();
  static constexpr uid_t nobody = 65534;
  auto unprivileged = [] {
    if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) _exit(125);
  };
  struct Case {
    const char* fault;
    std::function<void()> before_exec;
    const char* failing;
    const char* message;
  };
  const Case cases[] = {
      {"file-size limit of 1 KB",
       [] {
         ::signal(SIGXFSZ, SIG_IGN);
         const rlimit limit{1024, 1024};
         ::setrlimit(RLIMIT_FSIZE, &limit);
       },
       "zero", "Cannot write output file zero"},
      {"read-only file", unprivileged, "one", "Cannot open output file one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    for (const std::string name : kFiles) write_file(name, name == "zero" ? large : kSamples);
    fs::permissions(dir_ / "one",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(dir_.c_str(), nobody, nobody), 0);
      for (const std::string name : kFiles)
        ASSERT_EQ(::chown((dir_ / name).c_str(), nobody, nobody), 0);
    }

    const Result r = run(c.before_exec);

    std::string expected = kBanner;
    for (const std::string name : kFiles) {
      expected += converting(name);
      if (name == c.failing) expected += framed(c.message);
    }
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_status, 0);
    for (const std::string name : kFiles) {
      SCOPED_TRACE(name);
      const Bytes original = name == "zero" ? large : kSamples;
      const Bytes result = read_file(name);
      if (name == c.failing) {
        EXPECT_EQ(result, original);
      } else if (name == "zero") {
        EXPECT_EQ(result.size(), large.size());
      } else {
        EXPECT_EQ(result, kConverted);
      }
    }
    // Nothing is left beside the prompts.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()),
              static_cast<long>(std::size(kFiles)));
    fs::permissions(dir_ / "one", fs::perms::owner_all);
  }
}

// Killed at any moment, the run leaves every prompt either as it was or wholly
// converted, never cut short or emptied.
TEST_F(MeldraxProgram, AKilledRunLeavesNoPromptHalfWritten) {
  // Large prompts make the run long enough to be killed in the middle.
  Bytes original(kBufferSize), converted(kBufferSize);
  for (size_t i = 0; i < kBufferSize; ++i) {
    original[i] = kSamples[i % kSamples.size()];
    converted[i] = kConverted[i % kSamples.size()];
  }
  bool saw_some_converted = false;
  // On a loaded machine every timed kill may come before any work is done, so
  // the last one waits until the first prompt shows converted.
  constexpr int kOnceOneIsConverted = -1;
  for (const int delay_ms : {0, 1, 3, 8, 15, 30, 60, 120, 250, kOnceOneIsConverted}) {
    SCOPED_TRACE(delay_ms == kOnceOneIsConverted
                     ? std::string("killed once the first prompt was converted")
                     : "killed after " + std::to_string(delay_ms) + " ms");
    for (const std::string name : kFiles) write_file(name, original);
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);
    const pid_t pid = spawn(null_fd, null_fd);
    ::close(null_fd);
    ASSERT_GT(pid, 0);
    if (delay_ms == kOnceOneIsConverted) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (read_file(kFiles[0]) != converted && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    }
    ::kill(pid, SIGKILL);
    wait_exit_status(pid);
    for (const std::string name : kFiles) {
      SCOPED_TRACE(name);
      const Bytes now = read_file(name);
      EXPECT_TRUE(now == original || now == converted) << now.size() << " bytes";
      saw_some_converted = saw_some_converted || now == converted;
    }
  }
  EXPECT_TRUE(saw_some_converted);  // the kills did not all come before any work
}

// The program's standard output is a pipe filled up to just after the line for
// "zero", so it stays blocked, still running, until the signal has been taken.
// It must then end between files: the end line, exit status 0, and every file
// either whole and converted or not touched at all.
TEST_F(MeldraxProgram, InterruptOrTerminationStopsBetweenFiles) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
    for (const std::string name : kFiles) write_file(name, kSamples);

    int out[2], err[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    Cleanup cleanup{-1, {out[0], err[0]}};
    ::fcntl(out[1], F_SETPIPE_SZ, 4096);  // the smallest pipe keeps the filler small
    const int capacity = ::fcntl(out[1], F_GETPIPE_SZ);
    const size_t room = kBanner.size() + converting("zero").size();
    ASSERT_GT(capacity, static_cast<int>(room));
    const std::string filler(static_cast<size_t>(capacity) - room, 'x');
    ASSERT_TRUE(write_all(out[1], filler));

    const pid_t pid = spawn(out[1], err[1]);
    ::close(out[1]);
    ::close(err[1]);
    ASSERT_GT(pid, 0);
    cleanup.pid = pid;

    // Wait until the banner and the first line are in the pipe.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int queued = 0;
    while (::ioctl(out[0], FIONREAD, &queued) == 0 && queued < capacity &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(queued, capacity);
    ASSERT_EQ(::kill(pid, sig), 0);
    while (!signal_taken(pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Give the watcher thread time to record the stop it has taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const std::string all = read_all(out[0]);
    const std::string errors = read_all(err[0]);
    cleanup.pid = -1;
    EXPECT_EQ(wait_exit_status(pid), 0);
    EXPECT_EQ(errors, "");
    ASSERT_GE(all.size(), filler.size());
    const std::string printed = all.substr(filler.size());

    // Blocked on the line for "one", it stops after "zero" or after "one".
    ASSERT_TRUE(printed.starts_with(kBanner) && printed.ends_with(kEndLine)) << printed;
    std::string lines = kBanner;
    size_t converted = 0;
    while (converted < std::size(kFiles) && lines.size() < printed.size() - kEndLine.size()) {
      lines += converting(kFiles[converted++]);
    }
    EXPECT_GE(converted, 1u);
    EXPECT_LE(converted, 2u);
    EXPECT_EQ(printed, lines + kEndLine);
    for (size_t i = 0; i < std::size(kFiles); ++i) {
      SCOPED_TRACE(kFiles[i]);
      EXPECT_EQ(read_file(kFiles[i]), i < converted ? kConverted : kSamples);
    }
  }
}

}  // namespace
