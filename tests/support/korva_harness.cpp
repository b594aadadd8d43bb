/*
 * Prepares the inputs of end-to-end runs and drives the real programs. Free functions build
 * argument strings, deterministic voice samples, message files and prompt contents. Process wraps
 * testkit::Process and, on each tick of its wait, checks a signal plan and an output mark. Rig
 * owns a temporary working directory and a VirtualModem started there under the device name; it
 * writes the per-device files, runs KORVA_BIN or MELDRAX_BIN in that directory, and checks
 * afterwards that the modem was left released. A modem must be started before runs whose signal
 * plans watch commands, and before line_released is called.
 */
#include "tests/support/korva_harness.h"

#include <chrono>
#include <thread>

#include "vmodem/report.h"

namespace e2e {

// ---- files of a run ----

std::string arg_string(int trace, int speed, int local, char modifier, const std::string& device) {
  std::string s;
  // Each number becomes one character by adding it to '0', so only values 0 to 9 give a digit. For
  // example, (0, 2, 0, 'N', "COM7") gives "020N-COM7".
  s += static_cast<char>('0' + trace);
  s += static_cast<char>('0' + speed);
  s += static_cast<char>('0' + local);
  s += modifier;
  s += '-';
  return s + device;
}

std::vector<uint8_t> voice_samples(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  // The seed is mixed once and the state is then stepped by a fixed multiply-add, so the same n
  // and seed always give the same bytes.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>(x >> 16);
    // Plenty of DLE and ETX, and DLE DLE, so that shielding shows.
    if (i % 37 == 5) out[i] = 0x10;
    if (i % 37 == 7) out[i] = 0x03;
    // Positions 11 and 12 of every 53 give back-to-back 0x10 bytes, for example at i = 11, 12, 64
    // and 65.
    if (i % 53 == 11 || i % 53 == 12) out[i] = 0x10;
    // Never 0x10 right before 0x03: loading a message turns that 0x03 into
    // 'a', so the message would not reach the modem as written.
    if (i > 0 && out[i - 1] == 0x10 && out[i] == 0x03) out[i] = 0x04;
  }
  return out;
}

std::vector<uint8_t> voice_message(const std::vector<uint8_t>& samples) {
  std::vector<uint8_t> out;
  // The reservation allows for one doubled DLE per 16 samples plus the closing pair. Samples with
  // more DLEs only cost a reallocation.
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
  // Index 2 ("zero") fills the bytes with 'C'. With a size of 1, the single byte becomes 0xFE.
  std::vector<uint8_t> out(size, static_cast<uint8_t>('A' + index));
  if (size >= 1) out[size - 1] = 0xFE;
  if (size >= 2) out[size - 2] = 0xFF;
  return out;
}

// ---- Process ----

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::string& cwd, const vmodem::VirtualModem* modem)
    : modem_(modem),
      first_command_(modem ? modem->commands().size() : 0),
      process_(program, args, testkit::ProcessOptions{cwd, {}, {}}) {}

RunResult Process::wait(const RunOptions& options) {
  const SignalPlan& plan = options.signal;
  const double start = process_.started_s();
  double trigger_s = -1;  // when a trigger of the plan was met
  double signal_at_s = -1;
  const auto carry_out_plan = [&] {
    // A set signal_at_s means the signal has already gone out, so it is sent at most once.
    if (plan.signo == 0 || signal_at_s >= 0) return;
    const double now = testkit::steady_s();
    // The first trigger that is met fixes trigger_s, and later ticks skip the checks. For example,
    // if on_stdout is seen at 2.0 s and delay_s is 0.5, the signal goes out at the first tick from
    // 2.5 s.
    if (trigger_s < 0) {
      const bool by_time = plan.after_s >= 0 && now - start >= plan.after_s;
      const bool by_text =
          !plan.on_stdout.empty() && process_.out().find(plan.on_stdout) != std::string::npos;
      bool by_command = false;
      if (!plan.on_command.empty() && modem_) {
        // Only commands after first_command_, the modem's count when this Process was built, are
        // searched, so an earlier run on the same modem cannot trigger the plan.
        for (const auto& c : modem_->commands_since(first_command_))
          if (c.text.find(plan.on_command) != std::string::npos) by_command = true;
      }
      if (by_time || by_text || by_command) trigger_s = now;
    }
    if (trigger_s >= 0 && now >= trigger_s + plan.delay_s) {
      process_.signal(plan.signo);
      signal_at_s = now - start;
    }
  };
  double mark_at_s = -1;
  const auto tick = [&] {
    carry_out_plan();
    if (!options.mark.empty() && mark_at_s < 0 &&
        process_.out().find(options.mark) != std::string::npos)
      mark_at_s = testkit::steady_s() - start;
  };
  RunResult r;
  // Both lambdas run only on the callbacks of testkit::Process::wait, so plan timings are only as
  // precise as those ticks. The wait fills the base part of r, and the two timings are copied in
  // afterwards.
  static_cast<testkit::ProcessResult&>(r) = process_.wait(options.timeout_s, tick);
  r.signal_at_s = signal_at_s;
  r.mark_at_s = mark_at_s;
  return r;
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
  // The modem is stopped in the destructor body, before any member, including dir_, is destroyed.
  if (modem_) modem_->stop();
}

bool Rig::start_modem(const std::string& script_text) {
  vmodem::Script script;
  std::string error;
  // A script that fails to parse leaves any running modem untouched.
  if (!vmodem::parse_script(script_text, script, error)) {
    ADD_FAILURE() << "modem script: " << error;
    return false;
  }
  // Stopping the old modem first lets a test call start_modem again with another script.
  if (modem_) modem_->stop();
  modem_ = std::make_unique<vmodem::VirtualModem>(script);
  if (!modem_->start(dir_.at(device_), &error)) {
    ADD_FAILURE() << "modem start: " << error;
    // After a failed start, modem_ is cleared, so has_modem() reports false.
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
  // The file names are prefix + name; for example, a prefix of "p/" gives "p/verif1", filled with
  // 'A'.
  for (size_t i = 0; i < 14; ++i) dir_.write(prefix + kPromptNames[i], prompt_bytes(i, size));
}

RunResult Rig::run_korva(const std::vector<std::string>& args, const RunOptions& options) {
  return run_program(KORVA_BIN, args, dir_.path(), options, modem_.get());
}

std::unique_ptr<Process> Rig::start_korva(const std::vector<std::string>& args) {
  return std::make_unique<Process>(KORVA_BIN, args, dir_.path(), modem_.get());
}

RunResult Rig::run_meldrax(const RunOptions& options) {
  // MELDRAX gets no arguments and no modem, so its signal plan can only trigger on time or output.
  return run_program(MELDRAX_BIN, {}, dir_.path(), options);
}

::testing::AssertionResult Rig::line_released() const {
  if (!modem_) return ::testing::AssertionFailure() << "no modem";
  // Polls every 20 ms until release_seen succeeds or 30 s pass. It returns the latest result, so
  // the failure text reflects the final state.
  const double end = testkit::steady_s() + 2 * kTerminalHold_s;
  for (;;) {
    ::testing::AssertionResult now = release_seen();
    if (now || testkit::steady_s() >= end) return now;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

::testing::AssertionResult Rig::release_seen() const {
  // modem_ must be set; line_released checks this before calling.
  const vmodem::ModemState st = modem_->state();
  const std::vector<std::string> texts = modem_->command_texts();
  std::vector<std::string> cmds;
  // Empty texts are skipped so that "last" and "second to last" refer only to real commands.
  for (const auto& t : texts)
    if (!t.empty()) cmds.push_back(t);
  bool voice = false;
  // Seeing the voice class set in either family makes a class reset just before AT H0 required.
  for (const auto& c : cmds)
    if (c.find("FCLASS=8") != std::string::npos || c.find("fclass=8") != std::string::npos ||
        c.find("#CLS=8") != std::string::npos)
      voice = true;
  // Each failed condition adds its reason, so one failure lists all of them, followed by the
  // command log.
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
  // This is an empty string when no modem has been started.
  return modem_ ? vmodem::format_command_log(modem_->commands()) : std::string();
}

}  // namespace e2e
