#pragma once
// Runs a program as a child process: standard input /dev/null, standard output
// and error captured apart, a time limit after which it is killed. Used by the
// tests that run the real programs and by the benchmarks.
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testkit {

struct ProcessResult {
  bool started = false;    // false when the program could not be run
  int exit_code = -1;      // the exit status; -1 when a signal ended it
  int term_signal = 0;     // the signal that ended it; 0 when it exited
  bool timed_out = false;  // killed at the time limit
  std::string out, err;    // standard output and standard error
  double seconds = 0;      // wall time from start to end
};

struct ProcessOptions {
  std::string cwd;               // "" keeps the current directory
  std::vector<std::string> env;  // "NAME=VALUE" entries added to (or replacing in) the environment
  // Runs in the child just before the program starts (as it may: setrlimit, setuid, signal).
  std::function<void()> before_exec;
};

// A running program. Its output is read as it comes, so a talkative program
// never blocks on a full pipe. The destructor kills and reaps it if it still runs.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args,
          const ProcessOptions& options = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  double started_s() const { return started_s_; }  // steady clock, seconds
  double ended_s() const { return ended_s_; }      // 0 while it runs
  bool running();
  int exit_code() const;   // its exit status once it ended; -1 before or when a signal ended it
  bool signal(int signo);  // false when it no longer runs

  std::string out() const;  // standard output so far
  std::string err() const;

  // Waits up to `timeout_s` for the end and leaves it running at the limit; true when it ended.
  bool wait_for_end(double timeout_s);
  // Waits for the end, killing it (SIGKILL) `timeout_s` after this call; `tick` is called every few
  // milliseconds while it runs.
  ProcessResult wait(double timeout_s = 60, const std::function<void()>& tick = {});
  // Waits until `text` appears on standard output; false at the limit or when it ended first.
  bool wait_for_stdout(const std::string& text, double timeout_s);

 private:
  void reap(bool block);
  void read_output();
  void finish_output();
  bool drained(double timeout_s);  // false when the pipes are still open at the limit

  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  double started_s_ = 0, ended_s_ = 0;
  int out_fd_ = -1, err_fd_ = -1;
  mutable std::mutex mutex_;
  std::string out_, err_;
  std::atomic<bool> stop_reading_{false}, reader_done_{false};
  std::thread reader_;
};

// Runs a program to its end (or the time limit).
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options = {}, double timeout_s = 60);

double steady_s();  // the steady clock in seconds

}  // namespace testkit
