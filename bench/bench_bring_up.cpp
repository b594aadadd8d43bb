// Bring-up against a modem that answers at once: how close the run keeps to
// the pauses it must make, what the reply reader costs per byte received, and
// what a wait on a modem that went silent costs.
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "bench/bench_support.h"

using namespace bench;

namespace {

constexpr double kPauses = 9.0;  // 2 s after opening, 1 s after each of six OKs, 1 s after ATI3

void wall_time() {
  heading("Bring-up wall time (\"+\" family, modem answering at once)");
  Workdir dir;
  dir.write("params_COM7", params().text());
  dir.write("korvin_COM7", voice_file(1000));
  const double before = now_s();
  auto modem = start_modem(dir.at("COM7"), "");
  const ModemClock clock{now_s()};
  note("the modem started within " + std::to_string((clock.t0 - before) * 1000).substr(0, 5) +
       " ms of its clock");
  Child korva(korva_argv({"020N-COM7", "0123456"}), dir.path(), dir.at("korva.out"));
  const bool reached = modem->wait_for_command("AT X3", 60000);
  const double t = now_s() - korva.started_s();
  // Each bring-up command against the pauses before it.
  std::string line;
  double mandated = 2.0;
  for (const auto& c : modem->commands()) {
    const double at = clock.at(c.ms) - korva.started_s();
    std::string text = c.text.substr(0, c.text.find('\r'));
    line += "   " + text + " @" + std::to_string(at).substr(0, 6) + "s (+" +
            std::to_string((at - mandated) * 1000).substr(0, 5) + " ms)\n";
    // After each command: the 1 s pause behind its OK; ATI3 adds one more.
    mandated += text == "ATI3" ? 2.0 : 1.0;
  }
  korva.stop();
  std::printf("   commands, time since start (beyond the pauses before them):\n%s", line.c_str());
  if (!reached) note("KORVA did not reach the first command after bring-up (AT X3)");
  figure("start to first command after bring-up", t, "s", 3, "within 2% of 9 s (8.82-9.18)",
         reached && std::fabs(t - kPauses) <= 0.02 * kPauses);
  figure("  beyond the mandated pauses", (t - kPauses) * 1000, "ms", 1, "< 180 ms",
         reached && t - kPauses < 0.18);
}

void syscalls_per_byte(int model_bytes) {
  heading("Reply reader: system calls per byte received (strace)");
  if (!have_strace()) {
    note("strace is not installed: skipped");
    return;
  }
  Workdir dir;
  dir.write("params_COM7", params().text());
  auto modem = start_modem(dir.at("COM7"), "ati3 = " + std::string(model_bytes, 'M') + "\n");
  const std::string trace = dir.at("strace.txt");
  Child strace(strace_argv(trace, {"020N-COM7", "0123456"}), dir.path(), dir.at("korva.out"));
  const bool reached = modem->wait_for_command("+FCLASS=8", 60000);
  // The tracer goes with its tracee.
  const pid_t korva = traced_child(strace.pid());
  if (korva > 0) ::kill(korva, SIGKILL);
  strace.wait(10);
  // From "ATI3" sent to the next command: its echo, the model line, OK, two pauses.
  const SyscallCount c = count_syscalls(trace, "\"ATI3\\r\"", "\"AT +FCLASS=8\\r\"");
  if (!reached || !c.found || c.bytes_read == 0) {
    note("the trace holds no ATI3 exchange: skipped");
    return;
  }
  note("window: from \"ATI3\" sent to \"AT +FCLASS=8\" sent; " + std::to_string(c.bytes_read) +
       " bytes received (model line of " + std::to_string(model_bytes) + ")");
  note("calls: " + c.breakdown());
  // The window also holds calls that do not depend on the bytes: two 1 s
  // pauses and the console line with the model.
  constexpr long kFixed = 3;
  const double per_byte = static_cast<double>(c.total) / static_cast<double>(c.bytes_read);
  const double marginal = static_cast<double>(c.total - kFixed) / static_cast<double>(c.bytes_read);
  figure("system calls per byte received (all)", per_byte, "", 4, "", true);
  figure("  less the 3 fixed calls of the window", marginal, "", 4, "<= 2", marginal <= 2.0);
}

void idle_cpu(double seconds) {
  heading("CPU while waiting on a silent modem");
  Workdir dir;
  // The wait outlasts the measurement.
  const testkit::Params p = params(static_cast<int>(seconds) + 30);
  dir.write("params_COM7", p.text());
  dir.write("korvin_COM7", voice_file(1000));
  // The modem goes silent at the dial command: KORVA pauses 6 s, then waits for call progress.
  auto modem = start_modem(dir.at("COM7"), "event.1.when = command ATD\nevent.1.do = silence\n");
  Child korva(korva_argv({"020N-COM7", "0123456"}), dir.path(), dir.at("korva.out"));
  if (!modem->wait_for_command("ATD", 60000)) {
    note("KORVA did not dial: skipped");
    return;
  }
  sleep_s(0.5);
  const Cpu c0 = cpu_of(korva.pid());
  const double t0 = now_s();
  sleep_s(seconds);
  const Cpu used = cpu_of(korva.pid()) - c0;
  const double span = now_s() - t0;
  korva.signal(SIGKILL);
  korva.wait(10);
  note("window: " + std::to_string(span).substr(0, 6) + " s from 0.5 s after the dial command");
  note("utime+stime (clock ticks): " + std::to_string(used.ticks_s * 1000).substr(0, 6) +
       " ms; wake-ups: " + std::to_string(used.switches) + " (" +
       std::to_string(static_cast<double>(used.switches) / span).substr(0, 5) + "/s)");
  figure("CPU time (schedstat)", used.run_s * 1000, "ms", 3, "", true);
  const double share = std::max(used.run_s, used.ticks_s) / span * 100;
  figure("share of one core", share, "%", 4, "< 0.1%", share < 0.1);
}

}  // namespace

int main(int argc, char** argv) {
  const auto o = options(argc, argv, {{"idle", 60}, {"model", 30000}},
                         "[--idle=SECONDS (60)] [--model=BYTES of the ATI3 line (30000)]");
  std::printf("bench_bring_up: KORVA against the virtual modem\n");
  wall_time();
  syscalls_per_byte(static_cast<int>(o.at("model")));
  idle_cpu(o.at("idle"));
  return 0;
}
