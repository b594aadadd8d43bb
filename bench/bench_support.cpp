/*
 * Shared helpers for the benchmarks: steady-clock timing, KORVA parameters and reproducible voice
 * data, and starting a virtual modem or a child process, each exiting the benchmark if it cannot.
 * Child saves each process's stdout and stderr to a file when it is destroyed. CPU readings come
 * from /proc and can be subtracted to cover a window. System calls are counted from an strace file
 * between two marked writes. Results print as indented notes and as figures with [met] or [MISSED]
 * against a target, and options() reads --name=value arguments over a set of defaults.
 */
#include "bench/bench_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace bench {

namespace fs = std::filesystem;

double now_s() {
  // Seconds on the steady clock. Only differences between two readings have meaning.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void sleep_s(double s) {
  if (s > 0) std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

// Sets the call timeout from the argument and fixes play_budget at "2"; all other fields keep
// testkit's defaults.
testkit::Params params(int call_timeout_s) {
  testkit::Params p;
  p.call_timeout = std::to_string(call_timeout_s);
  p.play_budget = "2";
  return p;
}

// Generates the same bytes for the same seed and length. The output is exactly `bytes` long,
// because a byte is doubled only when at least two places remain.
std::string voice_file(size_t bytes, uint32_t seed) {
  std::string out;
  out.reserve(bytes);
  // Adding 1 after scaling keeps a seed of 0 from starting the generator at 0.
  uint32_t x = seed * 2654435761u + 1;
  while (out.size() < bytes) {
    x = x * 1103515245u + 12345u;
    char b = static_cast<char>(x >> 16);
    // Positions 5, 42, 79 and so on are forced to ETX, so every message over 5 bytes holds ETX
    // bytes.
    if (out.size() % 37 == 5) b = 0x03;
    // Never DLE right before ETX: loading a message turns that ETX into 'a'.
    if (b == 0x03 && !out.empty() && out.back() == 0x10) b = 0x04;
    // A DLE that would need two bytes where only one place is left becomes 0x11. For example, with
    // bytes = 10 and 9 written, 9 + 2 > 10.
    if (b == 0x10 && out.size() + 2 > bytes) b = 0x11;
    if (b == 0x10) out += b;  // shielded: doubled
    out += b;
  }
  return out;
}

// ---- modem ----

std::unique_ptr<vmodem::VirtualModem> start_modem(const std::string& link,
                                                  const std::string& script) {
  // A script that fails to parse, or a modem that fails to start, ends the benchmark with exit
  // code 1 and the error on stderr.
  vmodem::Script s;
  std::string error;
  if (!vmodem::parse_script(script, s, error)) {
    std::fprintf(stderr, "modem script: %s\n", error.c_str());
    std::exit(1);
  }
  auto modem = std::make_unique<vmodem::VirtualModem>(s);
  if (!modem->start(link, &error)) {
    std::fprintf(stderr, "modem start: %s\n", error.c_str());
    std::exit(1);
  }
  return modem;
}

// ---- processes ----

Child::Child(const std::vector<std::string>& argv, const std::string& cwd,
             const std::string& out_file)
    : testkit::Process(argv.at(0), {argv.begin() + 1, argv.end()}, {cwd, {}, {}}),
      out_file_(out_file) {
  if (!started()) {
    std::fprintf(stderr, "cannot start %s\n", argv[0].c_str());
    std::exit(1);
  }
}

// The process is always killed and waited on for up to 10. Its stdout and then its stderr replace
// out_file_'s contents, even after an earlier stop.
Child::~Child() {
  signal(SIGKILL);
  wait(10);
  std::ofstream(out_file_, std::ios::binary) << out() << err();
}

// SIGTERM first; if the process has not exited within grace_s, SIGKILL follows with a 10 wait.
void Child::stop(double grace_s) {
  signal(SIGTERM);
  if (!wait(grace_s)) {
    signal(SIGKILL);
    wait(10);
  }
}

std::vector<std::string> korva_argv(const std::vector<std::string>& args) {
  std::vector<std::string> v{KORVA_BIN};
  v.insert(v.end(), args.begin(), args.end());
  return v;
}

namespace {

// Returns the first of three fixed paths that is executable, or an empty string if none is.
std::string strace_path() {
  for (const char* p : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

}  // namespace

bool have_strace() { return !strace_path().empty(); }

std::vector<std::string> strace_argv(const std::string& trace,
                                     const std::vector<std::string>& args) {
  // -f follows forked children and -ttt stamps each line with seconds and microseconds, giving
  // count_syscalls the "PID SECONDS" prefix it parses. -s 64 keeps enough of each string for the
  // AT command markers.
  std::vector<std::string> v{strace_path(), "-f", "-ttt", "-s", "64", "-o", trace};
  const auto k = korva_argv(args);
  v.insert(v.end(), k.begin(), k.end());
  return v;
}

// Reads the first PID in the main thread's children list, which is strace's tracee. Returns -1 if
// the list is empty or cannot be read.
pid_t traced_child(pid_t pid) {
  const std::string p =
      "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  std::ifstream f(p);
  long child = -1;
  if (!(f >> child)) return -1;
  return static_cast<pid_t>(child);
}

// ---- CPU time ----

namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Returns the number after "name:" in a /proc status text, or 0 if the name is missing.
long status_field(const std::string& status, const std::string& name) {
  const size_t at = status.find(name + ":");
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + name.size() + 1);
}

}  // namespace

// ticks_s is process user plus system time in clock ticks converted to seconds. run_s sums each
// thread's on-CPU nanoseconds from schedstat. switches sums voluntary and involuntary context
// switches. A process that no longer exists leaves all three at 0.
Cpu cpu_of(pid_t pid) {
  Cpu c;
  const std::string base = "/proc/" + std::to_string(pid);
  const std::string stat = slurp(base + "/stat");
  // The command name in parentheses may contain spaces or ')', so parsing starts after the last
  // ')'. The +2 skips ") ".
  const size_t paren = stat.rfind(')');
  if (paren != std::string::npos) {
    std::istringstream in(stat.substr(paren + 2));
    std::string field;
    // Fields from the state on: utime and stime are the 12th and 13th.
    std::vector<std::string> f;
    while (in >> field && f.size() < 13) f.push_back(field);
    if (f.size() == 13) {
      const double tck = static_cast<double>(sysconf(_SC_CLK_TCK));
      c.ticks_s = static_cast<double>(std::atoll(f[11].c_str()) + std::atoll(f[12].c_str())) / tck;
    }
  }
  if (DIR* d = opendir((base + "/task").c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const std::string task = base + "/task/" + e->d_name;
      c.run_s += static_cast<double>(std::atoll(slurp(task + "/schedstat").c_str())) / 1e9;
      const std::string status = slurp(task + "/status");
      c.switches += status_field(status, "voluntary_ctxt_switches") +
                    status_field(status, "nonvoluntary_ctxt_switches");
    }
    closedir(d);
  }
  return c;
}

// Subtracts field by field, giving the usage between two readings of the same process.
Cpu operator-(const Cpu& a, const Cpu& b) {
  return {a.ticks_s - b.ticks_s, a.run_s - b.run_s, a.switches - b.switches};
}

// ---- strace files ----

std::string SyscallCount::breakdown() const {
  std::string s;
  for (const auto& [name, n] : by_name)
    s += (s.empty() ? "" : ", ") + name + " " + std::to_string(n);
  return s;
}

// Counts calls between the first write containing `from` and the next write containing `to`;
// neither boundary write is counted. found is set only when the closing write is seen.
SyscallCount count_syscalls(const std::string& trace, const std::string& from,
                            const std::string& to) {
  SyscallCount c;
  std::ifstream f(trace);
  bool inside = false;
  for (std::string line; std::getline(f, line);) {
    // "PID SECONDS rest"
    const size_t a = line.find(' ');
    const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (b == std::string::npos) continue;
    const std::string rest = line.substr(b + 1);
    // Lines starting with --- or +++ report signals and exits rather than calls, so they are
    // skipped.
    if (rest.rfind("---", 0) == 0 || rest.rfind("+++", 0) == 0) continue;
    const bool resumed = rest.rfind("<...", 0) == 0;
    std::string name;
    if (resumed) {
      const size_t e = rest.find(" resumed>");
      // A resumed line names its call between "<... " (5 characters) and " resumed>"; without that
      // marker the name is empty.
      name = rest.substr(5, e == std::string::npos ? 0 : e - 5);
    } else {
      name = rest.substr(0, rest.find('('));
    }
    if (!resumed && name == "write") {
      if (!inside && rest.find(from) != std::string::npos) {
        inside = true;
        continue;
      }
      if (inside && rest.find(to) != std::string::npos) {
        c.found = true;
        break;
      }
    }
    if (!inside) continue;
    // A call split across an unfinished line and a resumed line is counted once, on the unfinished
    // line.
    if (!resumed) {
      ++c.total;
      ++c.by_name[name];
    }
    // Read byte counts come from the completed line, so a split read is counted from its resumed
    // part. Error returns such as -1 add nothing.
    if (name == "read" && rest.find("<unfinished") == std::string::npos) {
      const size_t eq = rest.rfind(" = ");
      if (eq != std::string::npos) {
        const long n = std::atol(rest.c_str() + eq + 3);
        if (n > 0) c.bytes_read += n;
      }
    }
  }
  return c;
}

// ---- output ----

void heading(const std::string& text) { std::printf("\n== %s\n", text.c_str()); }

void note(const std::string& text) { std::printf("   %s\n", text.c_str()); }

// With no target the status column stays empty. The flush gets each figure out before a long next
// step.
void figure(const std::string& label, double value, const std::string& unit, int precision,
            const std::string& target, bool met) {
  char v[64];
  std::snprintf(v, sizeof v, "%.*f %s", precision, value, unit.c_str());
  std::printf("   %-44s %-16s target: %-34s %s\n", label.c_str(), v, target.c_str(),
              target.empty() ? ""
              : met          ? "[met]"
                             : "[MISSED]");
  std::fflush(stdout);
}

// Each argument must be --name=value with a name in defaults; anything else prints the usage and
// exits 2. For example, "--calls=50" sets calls to 50. A value that is not a number becomes 0
// through atof.
std::map<std::string, double> options(int argc, char** argv,
                                      const std::map<std::string, double>& defaults,
                                      const std::string& usage) {
  std::map<std::string, double> o = defaults;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const size_t eq = a.find('=');
    const std::string name = a.rfind("--", 0) == 0 ? a.substr(2, eq - 2) : "";
    if (eq == std::string::npos || !o.count(name)) {
      std::fprintf(stderr, "usage: %s %s\n", argv[0], usage.c_str());
      std::exit(2);
    }
    o[name] = std::atof(a.c_str() + eq + 1);
  }
  return o;
}

}  // namespace bench
