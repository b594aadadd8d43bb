// The response reader and the waits built on it, over the fake modem in virtual time.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "korva/core/run_config.h"
#include "korva/modem/bring_up.h"
#include "korva/modem/response_reader.h"
#include "korva/modem/serial_ops.h"
#include "korva/modem/voice_commands.h"
#include "tests/support/fake_modem.h"
#include "tests/support/forwarding_port.h"

using namespace korva;

namespace {

using namespace std::string_literals;

// A line that begins with this byte is read as a two-character modem event rather than an ordinary
// text line.
const std::string kDle = "\x10";

// Time-outs compare whole seconds of the clock, so cases begin on a second boundary unless they
// test an offset start.
constexpr int64_t kStart = 1'000'000;  // on a whole second of the virtual clock

// Bytes the modem sends, `at_ms` after the start of a case.
struct Arrival {
  int64_t at_ms;
  std::string bytes;
};

// `n` copies of `bytes`, one every `gap_ms`, the first after one gap.
std::vector<Arrival> steady(int n, int64_t gap_ms, const std::string& bytes) {
  std::vector<Arrival> out;
  for (int i = 1; i <= n; ++i) out.push_back({i * gap_ms, bytes});
  return out;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// An open port with the clock at `start_ms` and the modem's bytes scheduled.
struct Line {
  // Each case builds a fresh Line, so link state such as hangup_detected never carries over from
  // an earlier case.
  fake::Rig rig;
  int64_t start;
  explicit Line(const std::vector<Arrival>& arrivals = {}, int64_t start_ms = kStart)
      : start(start_ms) {
    // The clock is set before the port is made ready and before any arrivals are scheduled.
    rig.clock.now_ms = start_ms;
    rig.ready("#");
    for (const Arrival& a : arrivals) rig.modem.send_later(a.at_ms, a.bytes);
  }
  // Puts every byte in the port at time 0, so any wait ends without the clock moving.
  explicit Line(const std::string& at_once) : Line(std::vector<Arrival>{{0, at_once}}) {}
  ModemLink& link() { return rig.ctx.link; }
  int64_t elapsed() const { return rig.clock.now_ms - start; }
  int timed_out = 0;  // of the last read
  // read_response returns false only on a time-out. A line or an event counts as a success.
  void read() { timed_out = read_response(rig.ctx) ? 0 : 1; }
};

// Each case reads one line per expected entry. A CR inside a line is dropped, empty lines are
// skipped, and an LF ends the line. Elapsed stays 0 because every byte is already waiting.
TEST(ModemReader, AssemblesLinesAndEvents) {
  const struct {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"O\rK\r\n", {"OK"}},
      {"\n\nOK\n", {"OK"}},
      {"\r\r\n\r\nAT\rI3\r\r\n", {"ATI3"}},
      {"ONE\r\nTWO\r\n", {"ONE", "TWO"}},
      // DLE counts only as the first character of a line.
      {"A" + kDle + "BC\r\n", {"A" + kDle + "BC"}},
      {kDle + "\n", {kDle}},
      // An event ends the read at once; what follows is the next line.
      {"\r\n" + kDle + "5OK\r\n", {kDle + "5", "OK"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    Line l(c.bytes);
    for (const std::string& expected : c.lines) {
      l.read();
      EXPECT_EQ(l.link().response_line, expected);
      EXPECT_EQ(l.timed_out, 0);
    }
    EXPECT_EQ(l.elapsed(), 0);
  }
}

// The hang-up codes depend on the speed digit. Digits 0, 2 and 5 treat 'b' and 'd' as hang-up,
// digit 1 treats only 'Z', and '5' never counts.
TEST(ModemReader, DleEventsSetHangUpOnTheSpeedDigitsCodes) {
  const struct {
    char speed_digit, code;
    bool hangup;
  } cases[] = {
      {'2', 'b', 1}, {'2', 'd', 1}, {'2', 'Z', 0}, {'2', '5', 0}, {'0', 'b', 1}, {'0', 'd', 1},
      {'5', 'd', 1}, {'1', 'b', 0}, {'1', 'd', 0}, {'1', 'Z', 1}, {'1', '5', 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("speed ") + c.speed_digit + ", code " + c.code);
    Line l(kDle + c.code + "OK\r\n" + kDle + "5");
    // The config is decoded after the bytes are scheduled but before the first read, so the reader
    // sees the speed digit when it classifies the event.
    decode_argument_string("0"s + c.speed_digit + "0N-COM7", l.rig.ctx.cfg);
    l.read();
    EXPECT_EQ(l.link().response_line, kDle + c.code);
    EXPECT_EQ(l.link().hangup_detected, c.hangup);
    EXPECT_EQ(l.timed_out, 0);
    // Nothing clears the hang-up during a run, not even a later event.
    l.read();
    EXPECT_EQ(l.link().response_line, "OK");
    l.read();
    EXPECT_EQ(l.link().response_line, kDle + "5");
    EXPECT_EQ(l.link().hangup_detected, c.hangup);
  }
}

// Lengths around 255 check the cut point. 70000 shows that a very long line still ends normally
// outside a wait.
TEST(ModemReader, KeepsTheFirst255CharactersOfALongerLine) {
  for (size_t length :
       {size_t{1}, size_t{254}, size_t{255}, size_t{256}, size_t{1000}, size_t{70000}}) {
    SCOPED_TRACE(length);
    std::string text;
    // The letters cycle a to z, so a cut at the wrong position changes the expected substring.
    for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + i % 26));
    Line l(text + "\r\nOK\r\n");
    l.read();
    EXPECT_EQ(l.link().response_line, text.substr(0, 255));
    // The rest was dropped up to the LF: the next line is intact.
    l.read();
    EXPECT_EQ(l.link().response_line, "OK");
  }
}

// Only trace digit 1 echoes. Two reads are made, so both the line and the trailing event are
// echoed, including their CR and LF.
TEST(ModemReader, TraceEchoesEveryByteReceived) {
  const std::string bytes = "\r\nA\0B\r\n"s + kDle + "b";
  const struct {
    int trace;
    std::string out;
  } cases[] = {
      {1, "\r\nAB\r\n" + kDle + "b"},  // a NUL prints nothing
      {0, ""},
      {2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    Line l(bytes);
    decode_argument_string(std::to_string(c.trace) + "00N-COM7", l.rig.ctx.cfg);
    l.read();
    l.read();
    EXPECT_EQ(l.rig.console.out_text, c.out);
  }
}

// Reads last 2 s, so a time-out is noticed only when an empty read ends with the whole seconds
// since the last byte above the limit. For example, 15 s gives read ends at 2, 4, …, 16, and 16 is
// the first above 15.
TEST(ModemReader, DeadlineCountsWholeSecondsFromTheLastByte) {
  const struct {
    const char* name;
    int64_t start_ms;
    int timeout_s;
    std::vector<Arrival> arrivals;
    bool timed_out;
    std::string line;
    int64_t returns_at_ms;
  } cases[] = {
      {"silence", kStart, 15, {}, true, "", 16000},
      {"silence from late in a second", kStart + 999, 15, {}, true, "", 16000},
      {"the deadline second itself is not later", kStart, 2, {}, true, "", 4000},
      {"the release's five seconds", kStart, 5, {}, true, "", 6000},
      {"zero still reads once", kStart, 0, {}, true, "", 2000},
      {"zero still takes a line", kStart, 0, {{1500, "OK\r\n"}}, false, "OK", 1500},
      {"each byte restarts the deadline",
       kStart,
       3,
       {{3500, "\r"}, {7000, "\n"}, {10500, "O"}, {14000, "K\r\n"}},
       false,
       "OK",
       14000},
      {"a gap beyond the deadline", kStart, 3, {{1000, "O"}, {6000, "K\r\n"}}, true, "", 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Line l(c.arrivals, c.start_ms);
    l.link().response_timeout_s = c.timeout_s;
    l.read();
    EXPECT_EQ(l.timed_out, c.timed_out ? 1 : 0);
    if (!c.timed_out) {
      EXPECT_EQ(l.link().response_line, c.line);
    }
    EXPECT_EQ(l.elapsed(), c.returns_at_ms);
  }
}

// Each "x" arrives exactly as a 2 s read ends, so no read is ever empty. The 40 characters and the
// final LF arrive at 80000 ms.
TEST(ModemReader, SteadyStreamWithoutLineEndNeverTimesOut) {
  // Outside a wait the reader has no byte bound: only silence ends it.
  std::vector<Arrival> arrivals = steady(40, 2000, "x");
  arrivals.push_back({80000, "\n"});
  Line l(arrivals);
  l.link().response_timeout_s = 1;
  l.read();
  EXPECT_EQ(l.timed_out, 0);
  EXPECT_EQ(l.link().response_line, std::string(40, 'x'));
  EXPECT_EQ(l.elapsed(), 80000);
}

enum class Wait { ok, connect, progress };

// Runs a wait; 1 when it timed out, as the reply reader's flag was.
int timed_out_after(Wait wait, RunContext& ctx) {
  switch (wait) {
    case Wait::ok:
      return wait_ok(ctx) ? 0 : 1;
    case Wait::connect:
      return wait_connect(ctx) ? 0 : 1;
    case Wait::progress:
      return wait_call_progress(ctx) == CallProgress::timed_out ? 1 : 0;
  }
  return 1;
}

// A line must equal the awaited word exactly. "\r\nOK" fails because the line never ends.
TEST(ModemWait, OkAndConnectMatchTheWholeLineOnly) {
  const struct {
    Wait wait;
    std::string bytes;
    bool ends;
    bool hangup;
  } cases[] = {
      {Wait::ok, "\r\nOK\r\n", true, 0},
      {Wait::ok, "O\rK\r\n", true, 0},
      {Wait::ok, "\n\nOK\n", true, 0},
      {Wait::ok, "ATZ\r\r\nOK\r\n", true, 0},
      {Wait::ok, kDle + "bOK\r\n", true, 1},  // the event ends one read, not the wait
      {Wait::ok, "OK \r\n", false, 0},
      {Wait::ok, "ok\r\n", false, 0},
      {Wait::ok, " OK\r\n", false, 0},
      {Wait::ok, "OKAY\r\n", false, 0},
      {Wait::ok, "\r\nERROR\r\n", false, 0},
      {Wait::ok, "\r\nCONNECT\r\n", false, 0},
      {Wait::ok, "\r\nOK", false, 0},
      {Wait::connect, "\r\nCONNECT\r\n", true, 0},
      {Wait::connect, kDle + "dCONNECT\r\n", true, 1},
      {Wait::connect, "\r\nCONNECT 9600\r\n", false, 0},
      {Wait::connect, "connect\r\n", false, 0},
      {Wait::connect, "\r\nOK\r\n", false, 0},
  };
  for (const auto& c : cases) {
    const bool is_ok = c.wait == Wait::ok;
    SCOPED_TRACE((is_ok ? "wait_ok " : "wait_connect ") + ::testing::PrintToString(c.bytes));
    Line l(c.bytes);
    EXPECT_EQ(timed_out_after(c.wait, l.rig.ctx), c.ends ? 0 : 1);
    EXPECT_EQ(l.link().hangup_detected, c.hangup);
    // "OK" is followed by a 1 s pause; a time-out returns at once, 15 whole seconds on.
    const int64_t pause = c.ends && is_ok ? 1000 : 0;
    // Only a successful wait_ok sleeps, for its 1 s pause. wait_connect returns without sleeping.
    EXPECT_EQ(l.rig.clock.slept_ms, pause);
    EXPECT_EQ(l.elapsed(), c.ends ? pause : 16000);
  }
}

// Both VCON and OK mean connected. Fourteen RINGING lines still let BUSY through, but the
// fifteenth returns no_answer before BUSY is read. Silence after the rings is a time-out.
TEST(ModemWait, CallProgressWords) {
  const std::string ringing = "\r\nRINGING\r\n";
  const struct {
    std::string bytes;
    CallProgress progress;
  } cases[] = {
      {"\r\nVCON\r\n", CallProgress::connected},
      {"\r\nOK\r\n", CallProgress::connected},
      {"\r\nBUSY\r\n", CallProgress::busy},
      {"\r\nNO DIALTONE\r\n", CallProgress::no_dial_tone},
      {"\r\nNO DIAL TONE\r\n", CallProgress::no_dial_tone},
      {"\r\nNO ANSWER\r\n", CallProgress::no_answer},
      {"\r\nNUMBER BLACKLISTED\r\n", CallProgress::blacklisted},
      {"\r\nBLACKLISTED\r\n", CallProgress::blacklisted},
      {repeat(ringing, 14) + "\r\nBUSY\r\n", CallProgress::busy},
      {repeat(ringing, 15) + "\r\nBUSY\r\n", CallProgress::no_answer},
      {repeat(ringing, 3), CallProgress::timed_out},
      {"", CallProgress::timed_out},
      // Other lines, near misses and events are passed over.
      {"ATD0123\r\r\nCONNECT\r\nbusy\r\nBUSY \r\n" + kDle + "bRINGING 2\r\n\r\nBUSY\r\n",
       CallProgress::busy},
      {"busy\r\nNO  ANSWER\r\n", CallProgress::timed_out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    Line l(c.bytes);
    EXPECT_EQ(wait_call_progress(l.rig.ctx), c.progress);
    EXPECT_EQ(l.rig.clock.slept_ms, 0);
  }
}

// Passes reads through until a budget is spent, then throws, so that a wait
// that never returns fails its test instead of hanging it.
class ReadBudget final : public fake::ForwardingPort {
 public:
  ReadBudget(platform::SerialPort& inner, int reads) : ForwardingPort(inner), left_(reads) {}
  // left_ is decremented on every call, and the read throws once the budget is spent. The test's
  // EXPECT_NO_THROW then fails instead of looping forever.
  platform::PortResult read(uint8_t* buf, size_t max, int timeout_ms) override {
    if (left_-- <= 0) throw std::runtime_error("the wait did not end");
    return ForwardingPort::read(buf, max, timeout_ms);
  }

 private:
  int left_;
};

// wait_ring keeps reading through 15 s silences, other lines and 100000 bytes without a line end.
// It returns only on "RING".
TEST(ModemWait, RingOutlastsTimeOutsAndFloods) {
  const struct {
    const char* name;
    std::vector<Arrival> arrivals;
    int64_t returns_at_ms;
  } cases[] = {
      {"silences", {{20000, "\r\nOK\r\n"}, {60000, "\r\nRING\r\n"}}, 60000},
      {"a flood", {{0, std::string(100000, 'x') + "\r\nRING\r\n"}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Line l(c.arrivals);
    ReadBudget port(l.rig.modem, 1'000'000);
    // The context uses the budget port in place of the fake modem, with the rig's console, clock
    // and watch, and a link of its own.
    RunContext ctx(l.rig.console, l.rig.clock, port, l.rig.watch);
    EXPECT_NO_THROW(wait_ring(ctx));
    EXPECT_EQ(ctx.link.response_line, "RING");
    EXPECT_EQ(l.elapsed(), c.returns_at_ms);
  }
}

// noise_lines is 10000 × 7 = 70000 bytes, above the 65536-byte bound. under_bound is 60002 bytes,
// so the awaited line that follows still fits.
TEST(ModemWait, MoreThan64KiBWithoutTheAwaitedLineIsATimeOut) {
  const std::string no_line_end(70000, 'x');
  const std::string noise_lines = repeat("NOISE\r\n", 10000);
  const std::string under_bound = std::string(60000, 'x') + "\r\n";
  const struct {
    const char* name;
    Wait wait;
    std::string bytes;
    bool timed_out;
  } cases[] = {
      {"ok, no line end", Wait::ok, no_line_end, true},
      {"ok, noise lines", Wait::ok, noise_lines, true},
      {"ok, under the bound", Wait::ok, under_bound + "OK\r\n", false},
      {"connect, no line end", Wait::connect, no_line_end, true},
      {"connect, noise lines", Wait::connect, noise_lines, true},
      {"connect, under the bound", Wait::connect, under_bound + "CONNECT\r\n", false},
      {"progress, no line end", Wait::progress, no_line_end, true},
      {"progress, noise lines", Wait::progress, noise_lines, true},
      {"progress, under the bound", Wait::progress, under_bound + "BUSY\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the bound the same bytes would end only after 16 s of silence.
    Line l(c.bytes);
    if (c.wait == Wait::progress) {
      EXPECT_EQ(wait_call_progress(l.rig.ctx),
                c.timed_out ? CallProgress::timed_out : CallProgress::busy);
    } else {
      EXPECT_EQ(timed_out_after(c.wait, l.rig.ctx), c.timed_out ? 1 : 0);
    }
    // Every byte is already waiting, so a time-out returns at 0. Only a successful wait_ok adds
    // its 1 s pause.
    EXPECT_EQ(l.elapsed(), c.wait == Wait::ok && !c.timed_out ? 1000 : 0);
  }
}

TEST(ModemWait, ByteBoundCountsEachWaitAfresh) {
  // Each half is 6000 × 7 + 4 = 42004 bytes, and together they exceed 65536. Both waits still
  // succeed because each wait counts only its own bytes.
  const std::string half = repeat("NOISE\r\n", 6000) + "OK\r\n";  // about 41 KiB each
  Line l(half + half);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(wait_ok(l.rig.ctx)) << "wait " << i;
  }
}

}  // namespace
