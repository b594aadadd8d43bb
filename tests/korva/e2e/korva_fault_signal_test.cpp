// Interrupt and termination signals at moments spread over whole alert calls
// and recording runs: whatever the flow is doing when the signal comes, the run
// ends with exit code 98, no exchange file, a completion file and the line
// released. Several runs go at once, each with its own directory and modem.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/korva_harness.h"
#include "vmodem/report.h"

namespace {

using e2e::Rig;
using Clock = std::chrono::steady_clock;

const std::string kInterruptLine = "\n\r*** KORVA ---> End of KORVA requested from Keyboard\n\r";

// A stop wakes whatever wait the flow is in, so the interrupt line follows
// the signal at once, unless the wait was a poll held in the terminal.
constexpr double kNoticeLimit_s = e2e::kTerminalHold_s;
// The release's own timing is pinned on virtual time by the unit tests; here
// it only must not hang. With a modem that answers nothing it lasts 12 s (two
// reply waits of 6 s), and the terminal may hold its bytes on top of that.
constexpr double kReleaseLimit_s = 12 + e2e::kTerminalHold_s;

// Left alone, each flow lasts about 27 s, so that every moment up to 25 s
// falls inside the run: bring-up, dialling or ringing, the message (taken by
// the line at 8000 bytes a second, so that it lasts), keys or the recording
// (which goes on until the buffer is full), the line release.
struct Flow {
  const char* name;
  const char* args;
  bool dials;
  const char* script;
};

const char kAlertScript[] =
    "tx.rate = 8000\nevent.1.when = command VTS\nevent.1.delay_ms = 4000\n"
    "event.1.do = keys 12*\nevent.1.gap_ms = 200\n";
constexpr size_t kAlertSamples = 40000;

const Flow kFlows[] = {
    {"AlertPlus", "020N-COM7", true, kAlertScript},
    {"AlertHash", "000N-COM7", true, kAlertScript},
    {"RecordPlus", "020N-COM7", false,
     "ring = on\nring.after_command = +FCLASS=0\nring.delay_ms = 500\n"
     "rx.1.pattern = hex 41 10 03 7F 10 10 80\nrx.1.event = #\nrx.1.event_at = 72000\n"
     "rx.1.rate = 47000\n"},
    {"RecordHash", "000N-COM7", false,
     "ring = on\nring.after_command = AT L2\nring.delay_ms = 500\n"
     "rx.1.pattern = hex 41 10 03 7F 10 10 80\nrx.1.event = q\nrx.1.event_at = 100000\n"
     "rx.1.rate = 28000\n"},
};
constexpr int kFlowCount = sizeof kFlows / sizeof kFlows[0];

// All runs of every flow: each moment in a slot of its own between 0.05 s and
// 25 s, placed in its slot by a fixed-seed generator; run i belongs to flow
// i % 4, and each flow alternates between signal 2 and signal 15.
constexpr int kRuns = 52;
constexpr double kFirst = 0.05, kLast = 25.0;

struct Planned {
  int flow;
  int signo;
  double moment_s;
};

std::vector<Planned> plan_runs() {
  std::vector<Planned> runs;
  uint32_t x = 20240611u;
  const double slot = (kLast - kFirst) / kRuns;
  for (int i = 0; i < kRuns; ++i) {
    x = x * 1664525u + 1013904223u;
    const double jitter = static_cast<double>(x >> 8) / static_cast<double>(1u << 24);
    runs.push_back({i % kFlowCount, (i / kFlowCount) % 2 == 0 ? SIGINT : SIGTERM,
                    kFirst + slot * (i + jitter)});
  }
  return runs;
}

// What the exchange file holds after a recording: the stream before the end
// event, its trailing DLE bytes trimmed, then DLE ETX.
std::vector<uint8_t> stored(std::vector<uint8_t> before_event) {
  while (!before_event.empty() && before_event.back() == 0x10) before_event.pop_back();
  before_event.push_back(0x10);
  before_event.push_back(0x03);
  return before_event;
}

enum class Kind {
  interrupted,  // the signal met the run: the interrupt path
  early,        // before the parameters file was read: exit 98, no file touched
  late,         // after the completion file: the normal end finished
  missed,       // the run had ended before its moment
};

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::early:
      return "before params";
    case Kind::late:
      return "after completion";
    case Kind::missed:
      return "ended before";
    default:
      return "interrupted";
  }
}

struct Finished {
  Planned plan;
  Kind kind = Kind::interrupted;
  e2e::RunResult result;
  std::string phase;     // what the modem last saw before the signal
  std::string problems;  // empty when the run ended as it must
};

// The last command the modem had received when the signal went out, and
// whether a voice transfer was running then. The release that a signal sets
// off reaches the modem within milliseconds; the margin keeps it out.
std::string phase_at(const vmodem::VirtualModem& modem, int64_t ms) {
  ms -= 20;
  std::string phase = "before any command";
  for (const auto& c : modem.commands()) {
    if (c.ms > ms) break;
    std::string text = vmodem::escape(c.text.empty() ? c.raw : c.text);
    if (text.size() > 2 && text.compare(text.size() - 2, 2, "\\r") == 0)
      text.resize(text.size() - 2);
    phase = "after " + text;
  }
  for (const auto& t : modem.transmissions())
    if (t.start_ms <= ms && (t.end_ms < 0 || ms <= t.end_ms)) phase += ", in transmit";
  for (const auto& r : modem.receptions())
    if (r.start_ms <= ms && (r.end_ms < 0 || ms <= r.end_ms)) phase += ", in receive";
  return phase;
}

Finished run_one(const Planned& plan) {
  const Flow& flow = kFlows[plan.flow];
  Finished f;
  f.plan = plan;
  Rig rig;
  const auto modem_start = Clock::now();
  if (!rig.start_modem(flow.script)) {
    f.problems = "modem did not start";
    return f;
  }
  rig.write_params();
  const std::vector<uint8_t> message =
      e2e::voice_message(e2e::voice_samples(flow.dials ? kAlertSamples : 700));
  rig.write_exchange(message);
  e2e::RunOptions options;
  options.timeout_s = 90;
  options.signal.signo = plan.signo;
  options.signal.after_s = plan.moment_s;
  options.mark = kInterruptLine;
  std::vector<std::string> args{flow.args};
  if (flow.dials) args.push_back("0123456");
  const auto korva_start = Clock::now();
  const e2e::RunResult r = rig.run_korva(args, options);
  f.result = r;
  const int64_t offset_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(korva_start - modem_start).count();
  if (r.signal_at_s >= 0)
    f.phase = phase_at(rig.modem(), offset_ms + static_cast<int64_t>(r.signal_at_s * 1000));

  std::string why;
  auto check = [&why](bool ok, const std::string& what) {
    if (!ok) why += what + "; ";
  };
  if (r.signal_at_s < 0) {
    f.kind = Kind::missed;
  } else if (r.out == kInterruptLine) {
    f.kind = Kind::early;
  } else if (r.exit_code == 0 && r.seconds - r.signal_at_s < 0.5) {
    // Only a signal after the completion file lets the process end this soon with 0.
    f.kind = Kind::late;
  }
  check(!r.timed_out, "killed at the time limit");
  check(r.term_signal == 0, "ended by signal " + std::to_string(r.term_signal));
  switch (f.kind) {
    case Kind::early:
      check(r.exit_code == 98, "exit " + std::to_string(r.exit_code));
      check(!rig.completed(), "completion file created");
      check(rig.exchange_bytes() == message, "exchange file touched");
      check(rig.modem().commands().empty(), "the port was used");
      break;
    case Kind::late:
    case Kind::missed: {
      check(r.exit_code == 0, "exit " + std::to_string(r.exit_code));
      check(rig.completed(), "no completion file");
      const auto released = rig.line_released();
      check(static_cast<bool>(released), released.message());
      if (flow.dials) {
        check(rig.exchange() == "$12*$\n", "exchange holds \"" + rig.exchange() + "\"");
      } else {
        const auto rx = rig.modem().receptions();
        check(rx.size() == 1 && rig.exchange_bytes() == stored(rx[0].before_event()),
              "the recording was not stored");
      }
      break;
    }
    case Kind::interrupted: {
      check(r.exit_code == 98, "exit " + std::to_string(r.exit_code));
      check(!rig.dir().exists(rig.exchange_name()), "exchange file left");
      check(rig.completed(), "no completion file");
      const auto released = rig.line_released();
      check(static_cast<bool>(released), released.message());
      const bool ends_with_line = r.out.size() >= kInterruptLine.size() &&
                                  r.out.compare(r.out.size() - kInterruptLine.size(),
                                                kInterruptLine.size(), kInterruptLine) == 0;
      check(ends_with_line, "stdout does not end with the interrupt line");
      check(r.err.empty(), "stderr: " + r.err.substr(0, 200));
      check(
          r.mark_at_s >= 0 && r.mark_at_s - r.signal_at_s < kNoticeLimit_s,
          "interrupt line " + std::to_string(r.mark_at_s - r.signal_at_s) + " s after the signal");
      // The release after a stop: DLE ETX, close and reopen, class reset, hang-up.
      if (r.mark_at_s >= 0)
        check(r.seconds - r.mark_at_s < kReleaseLimit_s,
              "ended " + std::to_string(r.seconds - r.mark_at_s) + " s after the interrupt line");
      break;
    }
  }
  f.problems = why;
  if (!why.empty()) {
    f.problems += "\nstdout:\n" + r.out + "\nmodem:\n" + rig.modem_log();
    // How much of each stream the modem took shows where the terminal held bytes back.
    for (const auto& t : rig.modem().transmissions())
      f.problems +=
          "transmission from " + std::to_string(t.start_ms) +
          " ms: " + std::to_string(t.bytes.size()) + " bytes taken" +
          (t.ended ? ", ended at " + std::to_string(t.end_ms) + " ms\n" : ", not ended\n");
  }
  return f;
}

class KorvaFaultSignals : public ::testing::TestWithParam<int> {};

TEST_P(KorvaFaultSignals, EveryMomentEndsWithTheInterruptPath) {
  std::vector<Planned> mine;
  for (const Planned& p : plan_runs())
    if (p.flow == GetParam()) mine.push_back(p);
  // Longest runs first, so that the threads finish together.
  std::sort(mine.begin(), mine.end(),
            [](const Planned& a, const Planned& b) { return a.moment_s > b.moment_s; });
  std::vector<Finished> done(mine.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < mine.size();) done[i] = run_one(mine[i]);
    });
  for (auto& w : workers) w.join();

  std::sort(done.begin(), done.end(),
            [](const Finished& a, const Finished& b) { return a.plan.moment_s < b.plan.moment_s; });
  int counts[4] = {};
  std::printf(
      "%s: moment, signal, outcome, exit, interrupt line and end after the signal, what the modem "
      "last saw\n",
      kFlows[GetParam()].name);
  for (const Finished& f : done) {
    ++counts[static_cast<int>(f.kind)];
    const bool sent = f.result.signal_at_s >= 0;
    const double after = sent ? f.result.seconds - f.result.signal_at_s : -1;
    const double line =
        sent && f.result.mark_at_s >= 0 ? f.result.mark_at_s - f.result.signal_at_s : -1;
    std::printf("  %6.2f s  %-7s  %-16s  exit %3d  %5.2f s  %5.2f s  %s\n", f.plan.moment_s,
                f.plan.signo == SIGINT ? "SIGINT" : "SIGTERM", kind_name(f.kind),
                f.result.exit_code, line, after, f.phase.c_str());
    EXPECT_TRUE(f.problems.empty())
        << "signal " << f.plan.signo << " at " << f.plan.moment_s << " s: " << f.problems;
  }
  std::printf("  interrupted %d, before params %d, after completion %d, ended before %d\n",
              counts[0], counts[1], counts[2], counts[3]);
}

INSTANTIATE_TEST_SUITE_P(Flows, KorvaFaultSignals, ::testing::Range(0, kFlowCount),
                         [](const auto& info) { return std::string(kFlows[info.param].name); });

}  // namespace
