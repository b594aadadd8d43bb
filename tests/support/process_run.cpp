/*
 * Starts a program as a child with fork and execve, its standard output and error each on its own
 * pipe, and a reader thread collects both while the caller polls for the end. reap is the one
 * place that calls waitpid and records the status and end time; running, wait, wait_for_end and
 * signal all go through it. finish_output joins the reader before wait copies the output. The
 * destructor kills, reaps and joins, and only then closes the read ends.
 */
#include "tests/support/process_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace testkit {

namespace {

// The environment with `extra` added; an entry of the same name is replaced.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& x : extra) replaced = replaced || x.rfind(name, 0) == 0;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The pointers point into the strings' own buffers, so `strings` must outlive the result and stay
// unchanged while it is used; the trailing null ends the list as execve requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

double steady_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const ProcessOptions& options) {
  // Everything the child needs is prepared before the fork: between fork and
  // exec only async-signal-safe calls belong, other threads of the test run on.
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s = environment_with(options.env);
  const std::vector<char*> argv = pointers(argv_s);
  const std::vector<char*> envp = pointers(env_s);
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  if (pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return;
  }
  started_s_ = steady_s();
  const pid_t pid = fork();
  if (pid == 0) {
    // Ignored signals and the signal mask survive execve, so the child resets these four and
    // clears the mask; otherwise a program started by a test that ignores SIGPIPE or blocks
    // SIGTERM would inherit that.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int in = ::open("/dev/null", O_RDONLY);
    // 127 is also the status when execve fails, as for a missing program; execve takes `program`
    // as a path and does not search PATH.
    if (in < 0 || (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)) _exit(127);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (options.before_exec) options.before_exec();
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // Both write ends are closed by now, so the reader sees end of file once the child and every
  // descendant sharing the pipes close theirs; on a failed fork the read ends go too.
  if (pid < 0) {
    ::close(out[0]);
    ::close(err[0]);
    return;
  }
  pid_ = pid;
  out_fd_ = out[0];
  err_fd_ = err[0];
  reader_ = std::thread([this] { read_output(); });
}

Process::~Process() {
  // A child still running when the object goes is killed and reaped with a blocking wait, so no
  // zombie is left.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  stop_reading_ = true;
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

void Process::read_output() {
  int fds[2] = {out_fd_, err_fd_};
  std::string* sinks[2] = {&out_, &err_};
  char buf[65536];
  while (!stop_reading_ && (fds[0] >= 0 || fds[1] >= 0)) {
    pollfd p[2];
    nfds_t n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0) continue;
      p[n] = {fds[i], POLLIN, 0};
      which[n++] = i;
    }
    if (poll(p, n, 20) <= 0) continue;
    for (nfds_t k = 0; k < n; ++k) {
      if (p[k].revents == 0) continue;
      const int i = which[k];
      const ssize_t got = ::read(fds[i], buf, sizeof buf);
      if (got > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        fds[i] = -1;  // closed by the owner's destructor
      }
    }
  }
  // True only when both pipes reached end of file or an error, not when the loop left through
  // stop_reading_.
  reader_done_ = fds[0] < 0 && fds[1] < 0;
}

bool Process::drained(double timeout_s) {
  const double end = steady_s() + timeout_s;
  while (!reader_done_) {
    if (steady_s() >= end) return false;
    sleep_ms(2);
  }
  return true;
}

void Process::finish_output() {
  if (!reader_.joinable()) return;
  // Output still on its way is read; a descendant holding the pipes open does
  // not keep the run waiting for long.
  drained(0.5);
  stop_reading_ = true;
  reader_.join();
}

void Process::reap(bool block) {
  if (pid_ <= 0 || reaped_) return;
  int status = 0;
  pid_t r;
  do {
    // With WNOHANG waitpid returns 0 while the child runs, and that, like an error other than
    // EINTR, leaves reaped_ false; once reaped, the pid is never waited for again.
    r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return;
  reaped_ = true;
  status_ = status;
  ended_s_ = steady_s();
}

bool Process::running() {
  reap(false);
  return pid_ > 0 && !reaped_;
}

int Process::exit_code() const { return reaped_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

bool Process::signal(int signo) { return running() && ::kill(pid_, signo) == 0; }

std::string Process::out() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_;
}

std::string Process::err() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_;
}

bool Process::wait_for_end(double timeout_s) {
  const double end = steady_s() + timeout_s;
  while (running()) {
    if (steady_s() >= end) return false;
    sleep_ms(2);
  }
  return true;
}

ProcessResult Process::wait(double timeout_s, const std::function<void()>& tick) {
  ProcessResult r;
  if (pid_ <= 0) return r;
  r.started = true;
  // The limit runs from this call: a worker left running through a long test
  // gets its full time to stop once it is asked to.
  const double limit = steady_s() + timeout_s;
  // tick runs about every 2 ms; after a kill the blocking reap records the SIGKILL status, which
  // gives exit_code -1 and term_signal SIGKILL.
  while (running()) {
    if (tick) tick();
    if (steady_s() >= limit) {
      ::kill(pid_, SIGKILL);
      r.timed_out = true;
      reap(true);
      break;
    }
    sleep_ms(2);
  }
  finish_output();
  if (WIFEXITED(status_)) r.exit_code = WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) r.term_signal = WTERMSIG(status_);
  // seconds runs from just before fork to the reap that saw the end, so it includes start-up time
  // and up to one 2 ms poll.
  r.seconds = ended_s_ - started_s_;
  r.out = out();
  r.err = err();
  return r;
}

bool Process::wait_for_stdout(const std::string& text, double timeout_s) {
  const double end = steady_s() + timeout_s;
  for (;;) {
    if (out().find(text) != std::string::npos) return true;
    if (!running() || steady_s() >= end) {
      if (!running()) drained(0.5);  // what the reader still had on its way
      return out().find(text) != std::string::npos;
    }
    sleep_ms(2);
  }
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options, double timeout_s) {
  Process p(program, args, options);
  return p.wait(timeout_s);
}

}  // namespace testkit
