#include "tests/support/korva_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "vmodem/report.h"

extern char** environ;

namespace e2e {

namespace {

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// ---- files of a run ----

std::string Params::text() const {
  std::string s;
  for (const std::string* line :
       {&call_timeout, &local_rounds, &verify, &play_budget, &line5, &no_star, &compression,
        &security_code, &line9, &entry_messages, &tone})
    s += *line + "\n";
  return s;
}

std::string arg_string(int trace, int speed, int local, char modifier, const std::string& device) {
  std::string s;
  s += static_cast<char>('0' + trace);
  s += static_cast<char>('0' + speed);
  s += static_cast<char>('0' + local);
  s += modifier;
  s += '-';
  return s + device;
}

std::vector<uint8_t> voice_samples(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>(x >> 16);
    // Plenty of DLE and ETX, and DLE DLE, so that shielding shows.
    if (i % 37 == 5) out[i] = 0x10;
    if (i % 37 == 7) out[i] = 0x03;
    if (i % 53 == 11 || i % 53 == 12) out[i] = 0x10;
    // Never 0x10 right before 0x03: loading a message turns that 0x03 into
    // 'a', so the message would not reach the modem as written.
    if (i > 0 && out[i - 1] == 0x10 && out[i] == 0x03) out[i] = 0x04;
  }
  return out;
}

std::vector<uint8_t> voice_message(const std::vector<uint8_t>& samples) {
  std::vector<uint8_t> out;
  out.reserve(samples.size() + samples.size() / 16 + 2);
  for (uint8_t b : samples) {
    out.push_back(b);
    if (b == 0x10) out.push_back(0x10);
  }
  out.push_back(0x10);
  out.push_back(0x03);
  return out;
}

const char* const kPromptNames[14] = {"verif1", "verif2", "zero", "one",     "two",
                                      "three",  "four",   "five", "six",     "seven",
                                      "eight",  "nine",   "star", "security"};

std::vector<uint8_t> prompt_bytes(size_t index, size_t size) {
  std::vector<uint8_t> out(size, static_cast<uint8_t>('A' + index));
  if (size >= 1) out[size - 1] = 0xFE;
  if (size >= 2) out[size - 2] = 0xFF;
  return out;
}

// ---- Process ----

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::string& cwd, const vmodem::VirtualModem* modem)
    : modem_(modem) {
  if (modem_) first_command_ = modem_->commands().size();
  // Everything the child needs is prepared before the fork: between fork and
  // exec only async-signal-safe calls are allowed, the modem's thread runs.
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  if (pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return;
  }
  start_ms_ = now_ms();
  const pid_t pid = fork();
  if (pid == 0) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int in = ::open("/dev/null", O_RDONLY);
    if (in < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  if (pid < 0) {
    ::close(out[0]);
    ::close(err[0]);
    return;
  }
  pid_ = pid;
  out_fd_ = out[0];
  err_fd_ = err[0];
  fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  fcntl(err_fd_, F_SETFL, O_NONBLOCK);
  result_.started = true;
}

Process::~Process() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

void Process::send_signal(int signo) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, signo);
}

void Process::reap(bool block) {
  if (pid_ <= 0 || reaped_) return;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return;
  reaped_ = true;
  result_.seconds = static_cast<double>(now_ms() - start_ms_) / 1000.0;
  if (WIFEXITED(status)) {
    result_.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result_.term_signal = WTERMSIG(status);
  }
}

bool Process::pump(int timeout_ms) {
  pollfd p[2];
  int n = 0;
  for (int fd : {out_fd_, err_fd_}) {
    if (fd < 0) continue;
    p[n].fd = fd;
    p[n].events = POLLIN;
    p[n].revents = 0;
    ++n;
  }
  if (n == 0) {
    if (timeout_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return false;
  }
  poll(p, static_cast<nfds_t>(n), timeout_ms);
  char buf[65536];
  for (int* fd : {&out_fd_, &err_fd_}) {
    if (*fd < 0) continue;
    std::string& sink = fd == &out_fd_ ? result_.out : result_.err;
    for (;;) {
      const ssize_t got = ::read(*fd, buf, sizeof buf);
      if (got > 0) {
        sink.append(buf, static_cast<size_t>(got));
        continue;
      }
      if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        ::close(*fd);
        *fd = -1;
      }
      break;
    }
  }
  return out_fd_ >= 0 || err_fd_ >= 0;
}

bool Process::wait_for_stdout(const std::string& text, double timeout_s) {
  const int64_t end = now_ms() + static_cast<int64_t>(timeout_s * 1000);
  while (result_.out.find(text) == std::string::npos) {
    if (now_ms() >= end || !pump(10)) return result_.out.find(text) != std::string::npos;
  }
  return true;
}

RunResult Process::wait(const RunOptions& options) {
  if (pid_ <= 0) return result_;
  const SignalPlan& plan = options.signal;
  const int64_t limit_ms = start_ms_ + static_cast<int64_t>(options.timeout_s * 1000);
  int64_t trigger_ms = -1;  // when a trigger of the plan was met
  bool signalled = false;
  int64_t pipes_closed_ms = -1;
  for (;;) {
    const bool open = pump(5);
    reap(false);
    const int64_t now = now_ms();
    if (reaped_) {
      // Output still on its way is read; a descendant holding the pipes open
      // does not keep the run alive.
      if (!open) break;
      if (pipes_closed_ms < 0) pipes_closed_ms = now;
      if (now - pipes_closed_ms > 500) break;
      continue;
    }
    if (plan.signo != 0 && !signalled) {
      if (trigger_ms < 0) {
        const bool by_time = plan.after_s >= 0 && now - start_ms_ >= plan.after_s * 1000;
        const bool by_text =
            !plan.on_stdout.empty() && result_.out.find(plan.on_stdout) != std::string::npos;
        bool by_command = false;
        if (!plan.on_command.empty() && modem_) {
          for (const auto& c : modem_->commands_since(first_command_))
            if (c.text.find(plan.on_command) != std::string::npos) by_command = true;
        }
        if (by_time || by_text || by_command) trigger_ms = now;
      }
      if (trigger_ms >= 0 && now >= trigger_ms + static_cast<int64_t>(plan.delay_s * 1000)) {
        ::kill(pid_, plan.signo);
        signalled = true;
        result_.signal_at_s = static_cast<double>(now - start_ms_) / 1000.0;
      }
    }
    if (now >= limit_ms) {
      ::kill(pid_, SIGKILL);
      result_.timed_out = true;
      reap(true);
    }
  }
  return result_;
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const RunOptions& options,
                      const vmodem::VirtualModem* modem) {
  Process p(program, args, cwd, modem);
  return p.wait(options);
}

// ---- Rig ----

Rig::Rig(std::string device) : device_(std::move(device)) {}

Rig::~Rig() {
  if (modem_) modem_->stop();
}

bool Rig::start_modem(const std::string& script_text) {
  vmodem::Script script;
  std::string error;
  if (!vmodem::parse_script(script_text, script, error)) {
    ADD_FAILURE() << "modem script: " << error;
    return false;
  }
  if (modem_) modem_->stop();
  modem_ = std::make_unique<vmodem::VirtualModem>(script);
  if (!modem_->start(dir_.at(device_), &error)) {
    ADD_FAILURE() << "modem start: " << error;
    modem_.reset();
    return false;
  }
  return true;
}

void Rig::write_params(const Params& params) const { dir_.write(params_name(), params.text()); }

void Rig::write_exchange(const std::vector<uint8_t>& bytes) const {
  dir_.write(exchange_name(), bytes);
}

void Rig::write_prompts(const std::string& prefix, size_t size) const {
  for (size_t i = 0; i < 14; ++i) dir_.write(prefix + kPromptNames[i], prompt_bytes(i, size));
}

RunResult Rig::run_korva(const std::vector<std::string>& args, const RunOptions& options) {
  return run_program(KORVA_BIN, args, dir_.path(), options, modem_.get());
}

std::unique_ptr<Process> Rig::start_korva(const std::vector<std::string>& args) {
  return std::make_unique<Process>(KORVA_BIN, args, dir_.path(), modem_.get());
}

RunResult Rig::run_meldrax(const RunOptions& options) {
  return run_program(MELDRAX_BIN, {}, dir_.path(), options);
}

::testing::AssertionResult Rig::line_released() const {
  if (!modem_) return ::testing::AssertionFailure() << "no modem";
  const vmodem::ModemState st = modem_->state();
  const std::vector<std::string> texts = modem_->command_texts();
  std::vector<std::string> cmds;
  for (const auto& t : texts)
    if (!t.empty()) cmds.push_back(t);
  bool voice = false;
  for (const auto& c : cmds)
    if (c.find("FCLASS=8") != std::string::npos || c.find("fclass=8") != std::string::npos ||
        c.find("#CLS=8") != std::string::npos)
      voice = true;
  std::string why;
  if (cmds.empty() || cmds.back() != "AT H0\r") why += "the last command is not AT H0; ";
  if (voice && (cmds.size() < 2 || (cmds[cmds.size() - 2] != "AT +FCLASS=0\r" &&
                                    cmds[cmds.size() - 2] != "AT #CLS=0\r")))
    why += "no class reset before AT H0; ";
  if (!st.on_hook) why += "off hook; ";
  if (st.data_class != 0) why += "class " + std::to_string(st.data_class) + "; ";
  if (st.mode != vmodem::Mode::command)
    why += std::string("in ") + vmodem::mode_name(st.mode) + " mode; ";
  if (why.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << why << "commands:\n" << modem_log();
}

std::string Rig::modem_log() const {
  return modem_ ? vmodem::format_command_log(modem_->commands()) : std::string();
}

}  // namespace e2e
