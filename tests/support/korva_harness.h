#pragma once
// Runs the real programs in a fresh working directory against the virtual
// voice modem, and shows what they left behind.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/params_file.h"
#include "tests/support/process_run.h"
#include "tests/support/temp_dir.h"
#include "vmodem/virtual_modem.h"

namespace e2e {

// The working directory of a test; E2E_KEEP keeps it.
class Workdir : public testkit::TempDir {
 public:
  Workdir() : testkit::TempDir("korva-e2e", "E2E_KEEP") {}
};

using testkit::Params;

// On a loaded machine the kernel has held a pseudo-terminal's bytes for over
// 10 s before the other side could read them, while the writer went on or even
// ended; a poll on the terminal waits for that hand-over too. Wall-clock
// windows around the modem's dialogue allow for this much.
constexpr double kTerminalHold_s = 15;

// The argument string: trace, speed and local digits, the dial modifier ('N'
// for none), a separator and the device name; for example "020N-COM7".
std::string arg_string(int trace, int speed, int local, char modifier, const std::string& device);

// Voice samples of `n` bytes, with 0x03, 0x10 and 0x10 0x10 among them but
// never 0x10 right before 0x03 (loading a message file turns such a 0x03 into
// 'a', so the modem would not receive the file as written).
std::vector<uint8_t> voice_samples(size_t n, uint32_t seed = 1);
// Samples as a message file holds them: each 0x10 doubled, DLE ETX at the end.
std::vector<uint8_t> voice_message(const std::vector<uint8_t>& samples);

// The prompt names in the order "verif1", "verif2", "zero" ... "nine", "star", "security".
extern const char* const kPromptNames[14];
// The content written for prompt number `index` of kPromptNames: `size` bytes
// of 'A' + index, the last two of them the trailer 0xFF 0xFE.
std::vector<uint8_t> prompt_bytes(size_t index, size_t size);

// A signal sent to the program once, `delay_s` after the first of the
// triggers that are set: a time after the start, a text on standard output,
// or a command reaching the modem.
struct SignalPlan {
  int signo = 0;           // 0: no signal
  double after_s = -1;     // seconds after the start; < 0: not a trigger
  std::string on_stdout;   // "": not a trigger
  std::string on_command;  // substring of a command line received during the run; "": not a trigger
  double delay_s = 0;
};

struct RunOptions {
  double timeout_s = 120;  // then the program is killed (SIGKILL)
  SignalPlan signal;
  std::string mark;  // a text on standard output whose first sight is timed; "": none
};

struct RunResult : testkit::ProcessResult {
  double signal_at_s = -1;  // when the planned signal went out; -1 never
  double mark_at_s = -1;    // when `mark` was first seen on standard output; -1 never
};

// A program running in a working directory (see testkit::Process).
// `modem`, when given, serves the command trigger of a signal plan, which
// looks only at commands that came after the start.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
          const vmodem::VirtualModem* modem = nullptr);

  bool started() const { return process_.started(); }
  pid_t pid() const { return process_.pid(); }
  void send_signal(int signo) { process_.signal(signo); }
  // Waits for the end, carrying out the signal plan and the time limit.
  RunResult wait(const RunOptions& options = {});
  // Reads output until `text` appears on standard output; false at the limit
  // or when the program ended first.
  bool wait_for_stdout(const std::string& text, double timeout_s) {
    return process_.wait_for_stdout(text, timeout_s);
  }

 private:
  const vmodem::VirtualModem* modem_ = nullptr;
  size_t first_command_ = 0;
  testkit::Process process_;
};

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const RunOptions& options = {},
                      const vmodem::VirtualModem* modem = nullptr);

// A working directory with the per-device files of one device and, once
// started, the virtual modem linked there under the device's name.
class Rig {
 public:
  explicit Rig(std::string device = "COM7");
  ~Rig();

  Workdir& dir() { return dir_; }
  const std::string& device() const { return device_; }

  // Starts the modem with a script in the format of vmodem/README.md.
  // On failure records a test failure and returns false.
  bool start_modem(const std::string& script_text = "");
  vmodem::VirtualModem& modem() { return *modem_; }
  bool has_modem() const { return modem_ != nullptr; }

  std::string params_name() const { return "params_" + device_; }
  std::string exchange_name() const { return "korvin_" + device_; }
  std::string completion_name() const { return "korvin2_" + device_; }
  std::string code_name() const { return "code_" + device_; }

  void write_params(const Params& params = {}) const;
  void write_exchange(const std::vector<uint8_t>& bytes) const;
  // The fourteen prompt files behind `prefix` (relative to the directory).
  void write_prompts(const std::string& prefix = "", size_t size = 200) const;

  std::string exchange() const { return dir_.read(exchange_name()); }
  std::vector<uint8_t> exchange_bytes() const { return dir_.read_bytes(exchange_name()); }
  bool completed() const { return dir_.exists(completion_name()); }

  RunResult run_korva(const std::vector<std::string>& args, const RunOptions& options = {});
  std::unique_ptr<Process> start_korva(const std::vector<std::string>& args);
  RunResult run_meldrax(const RunOptions& options = {});

  // The run left the line released: the modem is on hook, in data class and
  // command mode, and its last command was "AT H0\r", preceded by the class
  // reset of the family when the voice class had been set. What the program
  // wrote last may still be held in the terminal after it ended, so the
  // release is waited for (up to twice kTerminalHold_s).
  ::testing::AssertionResult line_released() const;
  // The modem's command log, one line per command, for failure messages.
  std::string modem_log() const;

 private:
  // The state line_released asks for, as the modem has it now.
  ::testing::AssertionResult release_seen() const;

  Workdir dir_;
  std::string device_;
  std::unique_ptr<vmodem::VirtualModem> modem_;
};

}  // namespace e2e
