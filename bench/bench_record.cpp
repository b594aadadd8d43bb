// Recording: how fast KORVA takes a caller's stream that comes as fast as the
// terminal carries it, how long it takes from the full buffer to the exchange
// file beyond the pauses it must make, and what a read costs.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_support.h"

using namespace bench;

namespace {

// 115200 baud divided by 10 bits per byte gives 11520 bytes per second. The share estimates below
// assume this rate.
constexpr double kLineRate = 11520;  // bytes per second at 115200 baud
// The stream size at which KORVA's buffer is taken to be full, used to compute rates and leftover
// bytes.
constexpr double kRecordLimit = 500000;
// Assumed bytes per read, used only to estimate how many reads the reception took.
constexpr double kRead = 512;
constexpr double kPauses = 3.0;  // 1 s after the tone's OK, 1 s after each OK of the line release

// A recording run in the "+" family: a call rings once the class is reset,
// the caller streams without an end event, so that the buffer fills.
std::string caller_script(int rate) {
  // The rate goes straight into rx.1.rate; full_speed passes 0 and line_rate passes 11520.
  return "ring = on\n"
         "ring.after_command = +FCLASS=0\n"
         "ring.delay_ms = 200\n"
         "rx.1.pattern = hex 41 10 03 7F 10 10 80 23\n"
         "rx.1.rate = " +
         std::to_string(rate) + "\n";
}

void write_files(const Workdir& dir) {
  dir.write("params_COM7", params().text());
  dir.write("korvin_COM7", voice_file(800));  // the greeting
}

// Waits for the close of a file written in the watched directory; the time, or -1.
double wait_closed(int inotify_fd, const std::string& name, double timeout_s) {
  // Polls in 100 ms steps until the deadline, so a quiet directory costs at most one step past the
  // timeout. Each wake-up reads a batch of events and checks every one.
  const double end = now_s() + timeout_s;
  // The buffer is aligned for inotify_event, so the records can be read in place through
  // reinterpret_cast.
  alignas(inotify_event) char buf[4096];
  while (now_s() < end) {
    pollfd p{inotify_fd, POLLIN, 0};
    // A timeout or a poll error both go back to the deadline check.
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(inotify_fd, buf, sizeof buf);
    // The time is taken when the read returns, before the records are scanned.
    const double t = now_s();
    for (ssize_t off = 0; off < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
      // Only events with len > 0 carry a file name within the directory; the name is compared
      // exactly.
      if (e->len > 0 && name == e->name) return t;
      // Records vary in length: each is the fixed header plus len bytes of padded name.
      off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  return -1;
}

void full_speed() {
  heading("Recording 500000 bytes sent as fast as the terminal takes them (\"+\" family)");
  Workdir dir;
  write_files(dir);
  // The watch is added before KORVA starts, so the exchange file's close cannot happen before
  // anyone is listening.
  const int watch = inotify_init1(IN_CLOEXEC);
  inotify_add_watch(watch, dir.path().c_str(), IN_CLOSE_WRITE);
  auto modem = start_modem(dir.at("COM7"), caller_script(0));
  // Taken right after the modem starts, so clock.at can turn the modem's millisecond stamps into
  // this process's seconds.
  const ModemClock clock{now_s()};
  Child korva(korva_argv({"020N-COM7"}), dir.path(), dir.at("korva.out"));
  if (!modem->wait_for_command("+VRX", 120000)) {
    note("no reception started: skipped");
    korva.stop();
    return;
  }
  const Cpu c0 = cpu_of(korva.pid());
  const double limit = now_s() + 120;
  while (modem->state().mode == vmodem::Mode::receive && now_s() < limit) sleep_s(0.001);
  const Cpu used = cpu_of(korva.pid()) - c0;
  const double file_at = wait_closed(watch, "korvin_COM7", 60);
  const bool finished = korva.wait(60);
  ::close(watch);
  const auto rxs = modem->receptions();
  // Skipped when no reception ended, the exchange file was not closed within 60 s, or KORVA did
  // not exit within 60 s.
  if (rxs.empty() || rxs[0].end_ms < 0 || file_at < 0 || !finished) {
    note("the recording did not end with the exchange file written: skipped");
    return;
  }
  const vmodem::Reception& r = rxs[0];
  const double secs = static_cast<double>(r.end_ms - r.start_ms) / 1000.0;
  const double full_at = clock.at(r.end_ms);
  note(std::to_string(r.sent.size()) + " bytes went out; KORVA's buffer of 500000 full after " +
       std::to_string(secs * 1000).substr(0, 6) + " ms; exchange file " +
       std::to_string(dir.read("korvin_COM7").size()) + " bytes; exit code " +
       std::to_string(korva.exit_code()));
  // 500000 bytes over the reception time. For example, 1.0 s gives 500 kB/s against a target of 20
  // × 11520 = 230400 B/s.
  const double rate = kRecordLimit / secs;
  figure("reception, receive start to full buffer", rate / 1000, "kB/s", 1,
         "> 230.4 kB/s (20 x 11520 B/s)", rate > 20 * kLineRate);
  // Where the time after the full buffer went.
  std::string steps;
  for (const auto& c : modem->commands()) {
    // Only commands sent at or after the full buffer are listed, with their offsets from it.
    if (c.ms < r.end_ms) continue;
    steps += "   " + c.text.substr(0, c.text.find('\r')) + " +" +
             std::to_string((clock.at(c.ms) - full_at) * 1000).substr(0, 7) + " ms\n";
  }
  note("stream still in the terminal at the full buffer, read through the reply wait: about " +
       std::to_string(r.sent.size() - static_cast<size_t>(kRecordLimit)) + " bytes");
  std::printf("   commands after the full buffer:\n%s   exchange file closed +%.1f ms\n",
              steps.c_str(), (file_at - full_at) * 1000);
  // Time from the full buffer to the exchange file's close, minus the 3 s of required pauses.
  const double beyond = file_at - full_at - kPauses;
  figure("full buffer to exchange file, beyond 3 s", beyond * 1000, "ms", 1, "< 50 ms",
         beyond < 0.05);
  // The number of reads is estimated, not counted: 500000 / 512 is about 977.
  const double reads = kRecordLimit / kRead;
  const double per_read = used.run_s / reads;
  note("CPU during the reception " + std::to_string(used.run_s * 1000).substr(0, 6) + " ms, " +
       std::to_string(used.switches) + " wake-ups");
  figure("CPU time per 512-byte read", per_read * 1e6, "us", 2, "", true);
  // CPU per read times reads per second at line rate (11520 / 512 = 22.5). For example, 20 us per
  // read gives 450 us per second, about 0.045 %.
  const double share = per_read * kLineRate / kRead * 100;
  figure("  as share of one core at line rate", share, "%", 3, "< 5%", share < 5);
}

void line_rate(double seconds) {
  heading("Recording at the line rate (11520 bytes/s), CPU over " +
          std::to_string(seconds).substr(0, 4) + " s");
  Workdir dir;
  write_files(dir);
  auto modem = start_modem(dir.at("COM7"), caller_script(static_cast<int>(kLineRate)));
  Child korva(korva_argv({"020N-COM7"}), dir.path(), dir.at("korva.out"));
  if (!modem->wait_for_command("+VRX", 120000)) {
    note("no reception started: skipped");
    korva.stop();
    return;
  }
  // The first half second after "+VRX" is skipped, so the measurement starts in the steady stream.
  sleep_s(0.5);
  const Cpu c0 = cpu_of(korva.pid());
  const double t0 = now_s();
  sleep_s(seconds);
  const Cpu used = cpu_of(korva.pid()) - c0;
  const double span = now_s() - t0;
  korva.signal(SIGKILL);
  korva.wait(10);
  note("CPU " + std::to_string(used.run_s * 1000).substr(0, 6) + " ms over " +
       std::to_string(span).substr(0, 6) + " s, " + std::to_string(used.switches) +
       " wake-ups (the modem sends every 5 ms)");
  const double share = used.run_s / span * 100;
  figure("share of one core at line rate (measured)", share, "%", 3, "< 5%", share < 5);
}

}  // namespace

int main(int argc, char** argv) {
  const auto o = options(argc, argv, {{"line", 10}},
                         "[--line=SECONDS of the line-rate measurement (10; 0 skips)]");
  std::printf("bench_record: KORVA against the virtual modem\n");
  full_speed();
  if (o.at("line") > 0) line_rate(o.at("line"));
  return 0;
}
