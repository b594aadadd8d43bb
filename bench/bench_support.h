#pragma once
// What the benchmarks share: a working directory with KORVA's files, KORVA run
// as a child process (optionally under strace), its CPU time from /proc, the
// virtual modem in-process, and figures printed next to their targets.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/params_file.h"
#include "tests/support/process_run.h"
#include "tests/support/temp_dir.h"
#include "vmodem/virtual_modem.h"

namespace bench {

double now_s();  // steady clock, seconds
void sleep_s(double s);

// The working directory of a benchmark; BENCH_KEEP keeps it.
class Workdir : public testkit::TempDir {
 public:
  Workdir() : testkit::TempDir("korva-bench", "BENCH_KEEP") {}
};

// The parameters file of an alert call without verify mode, security code or
// follow-up messages, played at most three times.
testkit::Params params(int call_timeout_s = 30);

// Voice samples with 0x10 (also doubled) and 0x03 among them, as a message
// file holds them: each 0x10 doubled. KORVA adds the closing DLE ETX.
std::string voice_file(size_t bytes, uint32_t seed = 7);

// The virtual modem under `link`, with a script in the format of its README.
// Exits with a message when the script or the start fails.
std::unique_ptr<vmodem::VirtualModem> start_modem(const std::string& link,
                                                  const std::string& script);
// Modem-relative command times in seconds since `modem_t0` (steady clock).
struct ModemClock {
  double t0 = 0;
  double at(int64_t modem_ms) const { return t0 + static_cast<double>(modem_ms) / 1000.0; }
};

// KORVA (or strace running KORVA) in `cwd`; what it printed is written to
// `out_file` at the end. Exits with a message when it cannot be started.
class Child : public testkit::Process {
 public:
  Child(const std::vector<std::string>& argv, const std::string& cwd, const std::string& out_file);
  ~Child();
  // Waits for the end; false at the limit, leaving it running.
  bool wait(double timeout_s) { return wait_for_end(timeout_s); }
  // SIGTERM, a grace period, then SIGKILL.
  void stop(double grace_s = 15);

 private:
  std::string out_file_;
};

std::vector<std::string> korva_argv(const std::vector<std::string>& args);
// KORVA's argv under `strace -f -ttt -s 64 -o trace`.
std::vector<std::string> strace_argv(const std::string& trace,
                                     const std::vector<std::string>& args);
bool have_strace();
// The first child of `pid` (KORVA under strace), -1 when there is none.
pid_t traced_child(pid_t pid);

// CPU time of a process, all its threads.
struct Cpu {
  double ticks_s = 0;  // utime + stime of /proc/PID/stat (clock-tick resolution)
  double run_s = 0;    // time on a CPU from the threads' schedstat (ns resolution)
  long switches = 0;   // voluntary and involuntary context switches: wake-ups
};
Cpu cpu_of(pid_t pid);
Cpu operator-(const Cpu& a, const Cpu& b);

// System calls in a strace file between the first call whose line contains
// `from` and the next one containing `to` (both excluded).
struct SyscallCount {
  bool found = false;
  long total = 0;
  long bytes_read = 0;  // returned by read calls
  std::map<std::string, long> by_name;
  std::string breakdown() const;  // "poll 123, read 120, ..."
};
SyscallCount count_syscalls(const std::string& trace, const std::string& from,
                            const std::string& to);

// "  label ........ value unit   (target: ...)  met / MISSED"
void figure(const std::string& label, double value, const std::string& unit, int precision,
            const std::string& target, bool met);
void note(const std::string& text);
void heading(const std::string& text);

// Parses "--name=value" options into numbers; unknown ones end the program with `usage`.
std::map<std::string, double> options(int argc, char** argv,
                                      const std::map<std::string, double>& defaults,
                                      const std::string& usage);

}  // namespace bench
