// Playback: what one 100-byte chunk of a message costs KORVA when the modem
// takes the data at once, and how close a whole alert call keeps to the
// pauses it must make.
#include <signal.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "bench/bench_support.h"

using namespace bench;

namespace {

// Bytes per chunk: a message of N bytes counts as N / 100 chunks, so 500000 bytes make 5000. Any
// remainder is dropped.
constexpr size_t kChunk = 100;
// 9 s bring-up, 1 s after "AT X3", 6 s after dialling, 1 s after the DLE of
// the first key, 1 s after the tone, 2 s in the line release.
constexpr double kCallPauses = 20.0;

// Writes the parameters, the message as korvin_COM7, and fourteen 400-byte files of byte value 128
// that the call may play.
void write_call_files(const Workdir& dir, const std::string& message) {
  dir.write("params_COM7", params().text());
  dir.write("korvin_COM7", message);
  for (const char* p : {"verif1", "verif2", "zero", "one", "two", "three", "four", "five", "six",
                        "seven", "eight", "nine", "star", "security"})
    dir.write(p, std::string(400, static_cast<char>(128)));
}

// Makes two separate runs: one measures rate and CPU without tracing, the other counts system
// calls under strace. Tracing slows the program, so it would distort the first measurement.
void stream(size_t bytes) {
  heading("Streaming a " + std::to_string(bytes) +
          "-byte message to a modem that takes it at once");
  const size_t chunks = bytes / kChunk;
  {
    Workdir dir;
    write_call_files(dir, voice_file(bytes));
    auto modem = start_modem(dir.at("COM7"), "");
    Child korva(korva_argv({"020N-COM7", "0123456"}), dir.path(), dir.at("korva.out"));
    if (!modem->wait_for_command("+VTX", 60000)) {
      note("no transmission started: skipped");
      return;
    }
    // The CPU baseline is taken once "+VTX" is seen, so start-up and bring-up are left out of the
    // per-chunk cost.
    const Cpu c0 = cpu_of(korva.pid());
    // The message's end: the tone command comes right after the modem's OK.
    const bool ended = modem->wait_for_command("+VTS", 120000);
    const Cpu used = cpu_of(korva.pid()) - c0;
    korva.signal(SIGKILL);
    korva.wait(10);
    const auto txs = modem->transmissions();
    // Only the first transmission is measured, and only if the modem marked it ended.
    if (!ended || txs.empty() || !txs[0].ended) {
      note("the transmission did not end: skipped");
      return;
    }
    // The rate is taken from the modem's own start and end timestamps, not from this process's
    // clock.
    const double secs = static_cast<double>(txs[0].end_ms - txs[0].start_ms) / 1000.0;
    note(std::to_string(txs[0].bytes.size()) + " bytes in " + std::to_string(chunks) + " chunks, " +
         std::to_string(secs * 1000).substr(0, 6) + " ms (the modem's clock)");
    // The target of 115 chunks per second is one chunk every 8.7 ms (1000 / 115). For example,
    // 5000 chunks in 20 s give 250 per second.
    figure("chunks per second", static_cast<double>(chunks) / secs, "/s", 0,
           "> 115 (one per 8.7 ms)", static_cast<double>(chunks) / secs > 115);
    // CPU seconds divided by the chunk count, in microseconds. For example, 0.05 s over 5000
    // chunks is 10 us.
    const double per_chunk_us = used.run_s / static_cast<double>(chunks) * 1e6;
    figure("CPU time per chunk", per_chunk_us, "us", 2, "< 30 us", per_chunk_us < 30);
    note("(" + std::to_string(used.switches) + " wake-ups; utime+stime " +
         std::to_string(used.ticks_s * 1000).substr(0, 6) + " ms)");
  }
  if (!have_strace()) {
    note("strace is not installed: system calls not counted");
    return;
  }
  Workdir dir;
  write_call_files(dir, voice_file(bytes));
  auto modem = start_modem(dir.at("COM7"), "");
  const std::string trace = dir.at("strace.txt");
  Child strace(strace_argv(trace, {"020N-COM7", "0123456"}), dir.path(), dir.at("korva.out"));
  // A longer wait than the untraced run, since the traced run goes slower.
  const bool ended = modem->wait_for_command("+VTS", 300000);
  // KORVA is killed as strace's child so that strace, which follows its tracee, exits and the
  // trace file is complete.
  const pid_t korva = traced_child(strace.pid());
  if (korva > 0) ::kill(korva, SIGKILL);
  strace.wait(10);
  // The window opens at the write of "AT +VTX\r" and closes at the first write that contains "AT
  // +VTS". Neither boundary write is counted.
  const SyscallCount c = count_syscalls(trace, "\"AT +VTX\\r\"", "\"AT +VTS");
  if (!ended || !c.found) {
    note("the trace holds no whole transmission: skipped");
    return;
  }
  note("window: \"AT +VTX\" sent to \"AT +VTS\" sent (includes reading CONNECT and OK)");
  note("calls: " + c.breakdown());
  // Total calls in the window over the chunk count. Calls that do not depend on the chunks also
  // fall into the total.
  const double per_chunk = static_cast<double>(c.total) / static_cast<double>(chunks);
  figure("system calls per chunk", per_chunk, "", 3, "<= 3", per_chunk <= 3);
}

void alert_call(size_t message_bytes) {
  heading("The README's alert call with a " + std::to_string(message_bytes) +
          "-byte message, the line taking 8000 bytes/s, keys 1 2 * after 400 bytes");
  Workdir dir;
  std::string message;
  // Byte i is 64 + (i * 7) % 128, so every byte lies between 64 and 191. For example, i = 10 gives
  // 134.
  for (size_t i = 0; i < message_bytes; ++i) message += static_cast<char>(64 + (i * 7) % 128);
  write_call_files(dir, message);
  auto modem = start_modem(dir.at("COM7"),
                           "tx.rate = 8000\n"
                           "event.1.when = tx 1 400\n"
                           "event.1.do = keys 12*\n"
                           "event.1.gap_ms = 300\n");
  Child korva(korva_argv({"020N-COM7", "0123456"}), dir.path(), dir.at("korva.out"));
  // KORVA gets 180 to finish the call on its own; otherwise it is stopped and the figures count as
  // missed.
  const bool done = korva.wait(180);
  if (!done) korva.stop();
  const double t = korva.ended_s() - korva.started_s();
  // KORVA rewrites the exchange file at the end of the call. Its trailing newlines are trimmed
  // before comparing it with "$12*$".
  std::string marker = dir.read("korvin_COM7");
  while (!marker.empty() && marker.back() == '\n') marker.pop_back();
  note("message of " + std::to_string(message_bytes) + " bytes; exit code " +
       std::to_string(korva.exit_code()) + "; exchange file \"" + marker + "\"");
  const auto txs = modem->transmissions();
  if (!txs.empty())
    note("first transmission: " + std::to_string(txs[0].bytes.size()) + " bytes taken in " +
         std::to_string(txs[0].end_ms - txs[0].start_ms) + " ms");
  // The call only counts if KORVA exited 0 and recorded the three keys, 1, 2 and *. Otherwise both
  // timing targets show as missed.
  const bool right = done && korva.exit_code() == 0 && marker == "$12*$";
  if (!right) note("the call did not end with $12*$: the keys were not taken during the message");
  // Two percent of 20 s gives the 19.6 to 20.4 s band.
  figure("whole call, start to exit", t, "s", 3, "within 2% of 20 s (19.6-20.4)",
         right && std::fabs(t - kCallPauses) <= 0.02 * kCallPauses);
  figure("  beyond the mandated pauses", (t - kCallPauses) * 1000, "ms", 1, "< 400 ms",
         right && t - kCallPauses < 0.4);
}

}  // namespace

int main(int argc, char** argv) {
  const auto o = options(argc, argv, {{"bytes", 500000}, {"message", 2400}, {"long", 40000}},
                         "[--bytes=N streamed (500000)] [--message=N of the README's alert call "
                         "(2400)] [--long=N of a second call (40000)]; 0 skips a part");
  std::printf("bench_playback: KORVA against the virtual modem\n");
  if (o.at("bytes") > 0) stream(static_cast<size_t>(o.at("bytes")));
  if (o.at("message") > 0) alert_call(static_cast<size_t>(o.at("message")));
  // A message that outlasts the terminal's buffer: the keys come while KORVA still writes.
  if (o.at("long") > 0) alert_call(static_cast<size_t>(o.at("long")));
  return 0;
}
