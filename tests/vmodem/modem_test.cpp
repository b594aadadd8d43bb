/*
 * Exercises the virtual modem on a real terminal link, and in one test its engine on a clock that
 * the test steps. ModemTest parses a script, starts a VirtualModem on a COM7 link in a temporary
 * directory, and opens a Host on that link. Tests then exchange AT lines, voice streams and DLE
 * codes through Host and read the modem's records: commands, transmissions, receptions and state.
 * Calling start() again replaces both the modem and the Host, which gives each table case a fresh
 * modem. Timings are real, with generous limits, except in ModemEngineOnVirtualTime, where time
 * moves only when the test moves it.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <memory>
#include <thread>

#include "tests/support/temp_dir.h"
#include "tests/vmodem/host.h"
#include "vmodem/modem_engine.h"
#include "vmodem/virtual_modem.h"

namespace vmodem {
namespace {

using testkit::TempDir;
using vmodem_test::Host;
using namespace std::chrono_literals;

// The verbose result code, framed by CR LF on both sides.
const std::string kOk = "\r\nOK\r\n";
// DLE ETX, which ends a voice stream in either direction.
const std::string kDleEtx = "\x10\x03";

class ModemTest : public ::testing::Test {
 protected:
  // The script is parsed first, so a script the parser refuses fails before any link exists; the
  // Host opens the link only after the modem's start() succeeded.
  void start(const std::string& script_text = "") {
    Script script;
    std::string error;
    ASSERT_TRUE(parse_script(script_text, script, error)) << error;
    modem = std::make_unique<VirtualModem>(script);
    ASSERT_TRUE(modem->start(link(), &error)) << error;
    host = std::make_unique<Host>(link());
    ASSERT_TRUE(host->is_open());
  }
  std::string link() const { return dir / "COM7"; }
  // A command answered with its echo and "OK".
  void ok(const std::string& command) {
    // With echo on, the reply is the command itself followed by kOk. The expected size lets
    // exchange stop reading early, and its quiet wait still catches any extra bytes.
    EXPECT_EQ(host->exchange(command, command.size() + kOk.size()), command + kOk);
  }

  TempDir dir;
  std::unique_ptr<VirtualModem> modem;
  std::unique_ptr<Host> host;
};

TEST_F(ModemTest, BringUpDialogueWithEchoAndVerboseResults) {
  start("ati3 = Test modem 33.6\n");
  // 10 bytes: the 4-byte echo plus the 6 bytes of kOk.
  EXPECT_EQ(host->exchange("ATZ\r", 10), "ATZ\r\r\nOK\r\n");
  ok("AT E1 H0 L0\r");
  const std::string ati3 = "ATI3\r\r\nTest modem 33.6\r\n\r\nOK\r\n";
  EXPECT_EQ(host->exchange("ATI3\r", ati3.size()), ati3);
  ok("AT +FCLASS=8\r");
  ok("AT +VLS=0 ;+VGT=50 ;+VRA=50 ;+VRN=100\r");
  ok("AT +VSM=131\r");
  ok("AT #CLS=8\r");
  ok("AT #VLS=0 #VRA=70 #VRN=120\r");
  // Lower case and ';' separators mixed in one line are still one command line answered with one
  // OK.
  ok("at+fclass=8;+VIP;+VLS=1;+vsd=128,0\r");
  // E0 is echoed itself; from then on only results come back.
  ok("ATE0\r");
  EXPECT_EQ(host->exchange("AT +FCLASS=0\r", kOk.size()), kOk);
  EXPECT_EQ(host->exchange("AT H0\r", kOk.size()), kOk);

  const auto texts = modem->command_texts();
  // Twelve lines were sent since start, each kept as its raw text, including the CR.
  ASSERT_EQ(texts.size(), 12u);
  EXPECT_EQ(texts[0], "ATZ\r");
  EXPECT_EQ(texts[11], "AT H0\r");
  const auto cmds = modem->commands();
  // The times of logged commands never go backwards.
  for (size_t i = 1; i < cmds.size(); ++i) EXPECT_GE(cmds[i].ms, cmds[i - 1].ms);
  const ModemState st = modem->state();
  // H0 left the modem on hook, FCLASS=0 set class 0, and ATE0 turned echo off.
  EXPECT_TRUE(st.on_hook);
  EXPECT_EQ(st.data_class, 0);
  EXPECT_EQ(st.mode, Mode::command);
  EXPECT_FALSE(st.echo);
}

TEST_F(ModemTest, ScriptedRefusalsAndUnknownCommands) {
  // "mode = silent" answers nothing, not even the echo. "mode = error" answers ERROR to every
  // command, while "ati3 = ERROR" does so only for ATI3. "echo = never" drops the echo even though
  // E1 asks for it. family limits the accepted commands to one prefix.
  const struct {
    const char* script;
    const char* command;
    const char* reply;
  } cases[] = {
      {"mode = silent", "ATZ\r", ""},
      {"mode = error", "ATZ\r", "ATZ\r\r\nERROR\r\n"},
      {"mode = error", "AT E1 H0 L0\r", "AT E1 H0 L0\r\r\nERROR\r\n"},
      {"ati3 = ERROR", "ATI3\r", "ATI3\r\r\nERROR\r\n"},
      {"ati3 = ERROR", "ATZ\r", "ATZ\r\r\nOK\r\n"},
      {"echo = never", "AT E1\r", "\r\nOK\r\n"},
      {"family = #", "AT +FCLASS=8\r", "AT +FCLASS=8\r\r\nERROR\r\n"},
      {"family = +", "AT #CLS=8\r", "AT #CLS=8\r\r\nERROR\r\n"},
      {"", "AT +FCLASS=8;+VLS=4\r", "AT +FCLASS=8;+VLS=4\r\r\nOK\r\n"},
      {"", "AT X3\r", "AT X3\r\r\nOK\r\n"},
      {"", "AT L3\r", "AT L3\r\r\nOK\r\n"},
      {"", "AT +FCLASS?\r", "AT +FCLASS?\r\r\n0\r\n\r\nOK\r\n"},
      // Voice actions need the voice class.
      {"", "AT +VTX\r", "AT +VTX\r\r\nERROR\r\n"},
      {"", "AT #VTS=[880,0,10]\r", "AT #VTS=[880,0,10]\r\r\nERROR\r\n"},
      {"", "AT +QQQ=1\r", "AT +QQQ=1\r\r\nERROR\r\n"},
      {"", "ATK\r", "ATK\r\r\nERROR\r\n"},
      // A line without "AT" is echoed and otherwise ignored.
      {"", "hello\r", "hello\r"},
  };
  // Each case restarts the fixture. Even the silent modem and the line without "AT" log the raw
  // line, as the last check shows.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.script) + " / " + c.command);
    start(c.script);
    const std::string want = c.reply;
    // The 150 ms quiet wait exposes any reply beyond the expected length.
    EXPECT_EQ(host->exchange(c.command, want.size(), 150), want);
    EXPECT_EQ(modem->commands().back().raw, c.command);
  }
}

TEST_F(ModemTest, DialOutcomes) {
  // The default connects with VCON and stays off hook. A scripted result sends dial.ringing
  // RINGING reports, dial.ringing_gap_ms apart, before the result, and leaves the modem on hook.
  // "none" sends nothing after the echo and stays off hook.
  const struct {
    const char* script;
    const char* reports;
    bool on_hook;
  } cases[] = {
      {"", "\r\nVCON\r\n", false},
      {"dial = BUSY\ndial.ringing = 2\ndial.ringing_gap_ms = 20",
       "\r\nRINGING\r\n\r\nRINGING\r\n\r\nBUSY\r\n", true},
      {"dial = NO DIALTONE", "\r\nNO DIALTONE\r\n", true},
      {"dial = NUMBER BLACKLISTED\ndial.delay_ms = 100", "\r\nNUMBER BLACKLISTED\r\n", true},
      {"dial = none", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    start(c.script);
    // The dial string carries a blank, which must come back in the echo as it was sent.
    const std::string want = std::string("ATDT0123 456\r") + c.reports;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(host->exchange("ATDT0123 456\r", want.size(), 150), want);
    // dial.delay_ms holds the result back; the time is measured from before the line was sent.
    if (std::string(c.script).find("delay_ms") != std::string::npos) {
      EXPECT_GE(std::chrono::steady_clock::now() - t0, 100ms);
    }
    EXPECT_EQ(modem->state().on_hook, c.on_hook);
  }
}

TEST_F(ModemTest, TransmissionAbsorbsVoiceAndPressesKeys) {
  // Event 1 presses 1, 2 and * 100 ms apart once transmission 1 has reached 250 bytes. Event 2
  // presses b once transmission 2 has reached 50 bytes. Event 3 presses 9 200 ms after the VTS
  // command.
  start(
      "event.1.when = tx 1 250\n"
      "event.1.do = keys 12*\n"
      "event.1.gap_ms = 100\n"
      "event.2.when = tx 2 50\n"
      "event.2.do = keys b\n"
      "event.3.when = command VTS\n"
      "event.3.delay_ms = 200\n"
      "event.3.do = keys 9\n");
  ok("AT +FCLASS=8\r");
  EXPECT_EQ(host->exchange("AT +VTX\r", 19), "AT +VTX\r\r\nCONNECT\r\n");

  // Voice data with shielded DLEs, a shielded DLE before ETX, and DLE 'a'.
  std::string voice;
  // Every seventh byte is 0x10 and the rest are printable, so the 300 bytes hold 43 DLEs, which
  // the next loop doubles.
  for (int i = 0; i < 300; ++i) voice += static_cast<char>(i % 7 == 0 ? 0x10 : 0x40 + i % 50);
  std::string sent;
  for (char b : voice) sent += b == 0x10 ? std::string("\x10\x10") : std::string(1, b);
  // The 0x03 after the shielded pair is data, and DLE 'a' is a code inside the stream; neither
  // ends the transmission, which goes on until kDleEtx below.
  sent +=
      "\x10\x10\x03\x10"
      "a";
  const size_t first = 200;  // below the key's byte position
  host->send(sent.substr(0, first));
  EXPECT_EQ(host->drain(100), "") << "no key before 250 bytes";
  host->send(sent.substr(first));
  // t0 is taken once the rest is sent; each key then arrives as DLE followed by the key.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(host->read(2, 1000),
            "\x10"
            "1");
  EXPECT_EQ(host->read(2, 1000),
            "\x10"
            "2");
  EXPECT_EQ(host->read(2, 1000), "\x10*");
  // Three keys 100 ms apart span 200 ms from the first; 180 ms leaves slack for when the first
  // arrived.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 180ms) << "keys come 100 ms apart";
  EXPECT_EQ(host->exchange(kDleEtx, kOk.size()), kOk);

  // The second transmission meets a far end that hangs up.
  EXPECT_EQ(host->exchange("AT +VTX\r", 19), "AT +VTX\r\r\nCONNECT\r\n");
  host->send(std::string(60, 'x'));
  EXPECT_EQ(host->read(2, 1000),
            "\x10"
            "b");
  EXPECT_EQ(host->exchange(kDleEtx, kOk.size()), kOk);

  // A key pressed a while after the tone, in command mode.
  ok("AT +VTS=[1060,,120]\r");
  EXPECT_EQ(host->read(2, 1000),
            "\x10"
            "9");

  const auto txs = modem->transmissions();
  ASSERT_EQ(txs.size(), 2u);
  // The record keeps the wire bytes as the host sent them, shields included, through the closing
  // DLE ETX.
  EXPECT_EQ(std::string(txs[0].bytes.begin(), txs[0].bytes.end()), sent + kDleEtx);
  EXPECT_TRUE(txs[0].ended);
  // 62 is the 60 data bytes plus DLE ETX.
  EXPECT_EQ(txs[1].bytes.size(), 62u);
  EXPECT_EQ(modem->state().mode, Mode::command);
}

TEST_F(ModemTest, TransmissionAtALineRateHoldsTheHostBack) {
  constexpr int64_t kRate = 100000;
  start("tx.rate = 100000\nevent.1.when = tx 1 400\nevent.1.do = keys 1\n");
  ok("AT +FCLASS=8\r");
  // t0 comes before AT+VTX, so elapsed times include more than the rate's running time and the
  // upper bound below errs on the lenient side.
  const auto t0 = std::chrono::steady_clock::now();  // the rate's clock starts later
  const auto elapsed_s = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  EXPECT_EQ(host->exchange("AT +VTX\r", 19), "AT +VTX\r\r\nCONNECT\r\n");

  // The host streams without waiting for 200 ms; the terminal's buffer fills.
  const std::string block(4096, 'v');
  size_t accepted = 0;
  bool refused = false;
  // For 200 ms, 4096-byte blocks are offered without waiting; a short write means the terminal's
  // buffer is full.
  for (const auto end = std::chrono::steady_clock::now() + 200ms;
       std::chrono::steady_clock::now() < end;) {
    const size_t n = host->offer(block);
    accepted += n;
    if (n < block.size()) {
      refused = true;
      std::this_thread::sleep_for(1ms);
    }
  }
  EXPECT_TRUE(refused) << "the host's writes never blocked";
  const double absorbed_by = elapsed_s();
  const size_t absorbed = modem->transmissions()[0].bytes.size();
  // The modem may have taken at most the rate's share of the elapsed time plus 5 ms worth: 100000
  // / 200 = 500 bytes.
  EXPECT_LE(absorbed, static_cast<size_t>(kRate * absorbed_by) + kRate / 200)
      << "ahead of the rate";
  // The host got more than a block ahead of the modem, so bytes sat in the terminal: the pace
  // comes from the modem reading slowly.
  EXPECT_GT(accepted, absorbed + 4096) << "the host is not held back";
  // The key at byte 400 reaches a host that still has data queued.
  EXPECT_EQ(host->read(2, 1000),
            "\x10"
            "1");

  // The 10 s limit allows the queued data to drain at the rate before OK can come.
  host->send(kDleEtx);
  EXPECT_EQ(host->read_until(kOk, 10000), kOk);
  // At 100000 bytes a second, the run cannot finish in less than accepted / kRate seconds.
  EXPECT_GE(elapsed_s(), static_cast<double>(accepted) / kRate) << "the whole stream at the rate";
  const auto txs = modem->transmissions();
  ASSERT_EQ(txs.size(), 1u);
  // Every accepted byte was absorbed, plus the closing DLE ETX.
  EXPECT_EQ(txs[0].bytes.size(), accepted + 2);
  EXPECT_TRUE(txs[0].ended);
}

TEST_F(ModemTest, SilenceFromAScriptedMomentOn) {
  // Silence set off by a command lets out that command's echo up to its CR and nothing more.
  // Silence at start + 300 ms is waited out with 400 ms, so L2 gets no reply at all.
  const struct {
    const char* script;
    int wait_ms;
    const char* reply_to_l2;
  } cases[] = {
      // Set off by that command: its echo up to the CR has gone out, nothing else.
      {"event.1.when = command AT L2\nevent.1.do = silence\n", 0, "AT L2\r"},
      {"event.1.when = start\nevent.1.delay_ms = 300\nevent.1.do = silence\n", 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    start(c.script);
    ok("ATZ\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(c.wait_ms));
    const std::string want = c.reply_to_l2;
    EXPECT_EQ(host->exchange("AT L2\r", want.size(), 150), want);
    EXPECT_EQ(host->exchange("ATH1\r", 0, 150), "");
    // The silent modem still logs commands, yet ATH1, which would take it off hook, leaves the
    // state as it was.
    ASSERT_TRUE(modem->wait_for_command("ATH1", 1000)) << "still logged";
    EXPECT_TRUE(modem->state().on_hook) << "an unanswered command has no effect";
  }
}

TEST_F(ModemTest, ReceptionShieldsDataAndPlacesTheEndEvent) {
  // The caller sends the pattern over and over, with the event '#' placed at data byte 6.
  start(
      "rx.1.pattern = hex 41 10 03 42\n"
      "rx.1.event = #\n"
      "rx.1.event_at = 6\n");
  ok("AT +FCLASS=8\r");
  host->send("AT +VRX\r");
  EXPECT_EQ(host->read(19, 2000), "AT +VRX\r\r\nCONNECT\r\n");
  // Data 41 10 03 42 41 10, the event, then the stream goes on.
  const std::string head = std::string("\x41\x10\x10\x03\x42\x41\x10\x10", 8) + "\x10#" +
                           std::string("\x03\x42\x41\x10\x10\x03", 6);
  // The stream flows unasked; 5000 bytes arrive within 2 s.
  const std::string got = host->read(5000, 2000);
  ASSERT_EQ(got.size(), 5000u);
  EXPECT_EQ(got.substr(0, head.size()), head);
  // DLE '!' from the host ends the reception; the modem closes with DLE ETX and OK.
  host->send("\x10!");
  const std::string rest = host->read_until(kDleEtx + kOk, 2000);
  ASSERT_GE(rest.size(), 8u);

  const auto rxs = modem->receptions();
  ASSERT_EQ(rxs.size(), 1u);
  const Reception& r = rxs[0];
  // The last 8 bytes read are DLE ETX and kOk, which are not part of the recorded stream.
  const std::string stream = got + rest.substr(0, rest.size() - 8);
  EXPECT_EQ(std::string(r.sent.begin(), r.sent.end()), stream);
  // event_at counts data bytes while event_offset counts wire bytes. The data 41 10 03 42 41 10
  // take 8 bytes on the wire because both 0x10 are doubled, so the event sits at offset 8.
  EXPECT_EQ(r.event_offset, 8);
  EXPECT_EQ(r.before_event(), std::vector<uint8_t>(head.begin(), head.begin() + 8));
  EXPECT_EQ(r.end_code, '!');
  EXPECT_EQ(modem->state().mode, Mode::command);
  ok("AT H0\r");
}

TEST_F(ModemTest, CallerStreamThatStopsOrRunsAtARate) {
  // Reception 1 stops after 100 bytes; reception 2 is paced at 4000 bytes a second.
  start("rx.1.stop_after = 100\nrx.2.rate = 4000\n");
  ok("AT #CLS=8\r");
  host->send("AT #VRX\r");
  EXPECT_EQ(host->read(19, 2000), "AT #VRX\r\r\nCONNECT\r\n");
  // The ramp 0..99 holds one 0x10, sent twice.
  const std::string got = host->read(1000, 400);
  // 101 bytes: the ramp of 100 plus the second copy of its one 0x10.
  EXPECT_EQ(got.size(), 101u);
  // The host's DLE ETX ends the reception; the modem answers DLE ETX and kOk and records end code
  // 0x03.
  EXPECT_EQ(host->exchange(kDleEtx, 2 + kOk.size()), kDleEtx + kOk);
  EXPECT_EQ(modem->receptions()[0].end_code, 0x03);

  const auto asked = std::chrono::steady_clock::now();
  host->send("AT #VRX\r");
  EXPECT_EQ(host->read(19, 2000), "AT #VRX\r\r\nCONNECT\r\n");
  // A loaded machine's kernel can hold the terminal's bytes for seconds, so
  // here the stream must only flow and never run ahead of its rate; its small
  // steps are checked on virtual time (ModemEngineOnVirtualTime).
  std::string paced = host->read(1, 20000);
  EXPECT_EQ(paced.size(), 1u) << "the stream does not flow";
  // After the first byte, everything that arrives within a 500 ms quiet spell is collected.
  paced += host->read(100000, 500);
  const double elapsed_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  // 4000 bytes a second, one 0x10 in 256 sent twice.
  EXPECT_LE(static_cast<double>(paced.size()), 4000 * elapsed_s * 257 / 256 + 2);
  host->send(kDleEtx);
  EXPECT_NE(host->read_until(kDleEtx + kOk, 2000).find(kOk), std::string::npos);
}

// The engine on a clock that only the test moves.
struct SteppedClock final : Device {
  // The engine's only clock, in microseconds, set by the test from the millisecond times the
  // engine asks for.
  int64_t us = 0;
  int64_t now_us() const override { return us; }
  void vanish() override {}
  bool reappear() override { return false; }
};

// Everything the engine has for the host, taken.
std::string take_all(ModemEngine& engine) {
  // pending() is what waits for the host and take() removes that many bytes, so the next call
  // returns only newer output.
  std::string out(engine.pending());
  engine.take(out.size());
  return out;
}

// A paced caller's stream comes as the line would carry it: at every moment
// the rate's share and no more, in steps of a few milliseconds, whenever the
// front end runs the engine at the time it asks for.
TEST(ModemEngineOnVirtualTime, ACallerStreamAtARateKeepsTheLinesPace) {
  const struct {
    const char* name;
    int64_t rate;
  } cases[] = {{"slow", 4000}, {"fast", 47000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    std::string error;
    ASSERT_TRUE(parse_script("rx.1.rate = " + std::to_string(c.rate) + "\n", script, error))
        << error;
    SteppedClock clock;
    EngineOptions options;
    // With the stream rechecked every 5 ms, no step of the clock may be wider than 5 ms.
    options.stream_recheck_ms = 5;  // as the terminal front end
    ModemEngine engine(script, clock, options);
    engine.begin();
    const std::string cls = "AT #CLS=8\r";
    engine.input(cls.data(), cls.size());
    EXPECT_EQ(take_all(engine), cls + kOk);
    const std::string vrx = "AT #VRX\r";
    engine.input(vrx.data(), vrx.size());
    EXPECT_EQ(take_all(engine), vrx + "\r\nCONNECT\r\n");

    const int64_t start_ms = engine.now_ms();
    size_t wire = 0;
    int64_t data = 0, widest_step = 0, steps = 0;
    while (engine.now_ms() - start_ms < 2000) {
      // One round of the terminal front end: run what is due, hand it over,
      // top the stream up, and sleep until the earlier of the two asks.
      const int64_t next = engine.run_due();
      std::string got = take_all(engine);
      const int64_t due = std::min(next, engine.produce());
      got += take_all(engine);
      ASSERT_NE(due, ModemEngine::kNever) << "a paced stream always has more to come";
      const int64_t was = engine.now_ms();
      wire += got.size();
      for (size_t i = 0; i < got.size(); ++i, ++data)
        if (got[i] == 0x10) ++i;  // a data DLE goes out twice
      // After removing the doubled DLEs, the data so far equals rate × elapsed at every moment:
      // after 5 ms that is 20 bytes at 4000/s and 235 at 47000/s.
      EXPECT_EQ(data, c.rate * (was - start_ms) / 1000) << "at " << was - start_ms << " ms";
      const int64_t step = std::max<int64_t>(due, was + 1) - was;
      widest_step = std::max(widest_step, step);
      ++steps;
      clock.us = std::max<int64_t>(due, was + 1) * 1000;
    }
    EXPECT_LE(widest_step, 5) << "a burst, not the line's pace";
    // 2000 ms in steps of at most 5 ms needs at least 400 rounds.
    EXPECT_GE(steps, 2000 / 5);
    // The reception record counts wire bytes, so it equals everything taken.
    EXPECT_EQ(engine.receptions().at(0).sent.size(), wire);
  }
}

TEST_F(ModemTest, RingsAfterTheArmingCommandUntilAnswered) {
  // Ringing is armed by L2; the first RING comes 200 ms later and then every 300 ms, so two rings
  // take 500 ms, above the 400 ms checked.
  start("ring = on\nring.after_command = L2\nring.delay_ms = 200\nring.interval_ms = 300\n");
  ok("ATZ\r");
  EXPECT_EQ(host->drain(400), "") << "no ring before AT L2";
  ok("AT L2\r");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(host->read(8, 1000), "\r\nRING\r\n");
  EXPECT_EQ(host->read(8, 1000), "\r\nRING\r\n");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 400ms);
  // ATA answers with VCON, takes the line off hook and stops the rings.
  EXPECT_EQ(host->exchange("ATA\r", 12), "ATA\r\r\nVCON\r\n");
  EXPECT_EQ(host->drain(500), "") << "no ring once answered";
  EXPECT_FALSE(modem->state().on_hook);
}

TEST_F(ModemTest, LineReleaseAcrossCloseAndReopenWithoutSpinning) {
  start();
  ok("AT +FCLASS=8\r");
  EXPECT_EQ(host->exchange("AT +VTX\r", 19), "AT +VTX\r\r\nCONNECT\r\n");
  host->send("voice");
  host->send(kDleEtx);
  host->close();

  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  std::this_thread::sleep_for(500ms);
  getrusage(RUSAGE_SELF, &after);
  const auto cpu_us = [](const rusage& r) {
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000L + r.ru_utime.tv_usec +
           r.ru_stime.tv_usec;
  };
  // getrusage(RUSAGE_SELF) counts the modem's threads with the test's, which only sleeps here, so
  // 100 ms of CPU in 500 ms means busy waiting.
  EXPECT_LT(cpu_us(after) - cpu_us(before), 100000) << "the modem spins while the port is closed";

  ASSERT_TRUE(host->open(link()));
  EXPECT_EQ(host->exchange("AT +FCLASS=0\r", 13 + kOk.size()), "AT +FCLASS=0\r" + kOk);
  EXPECT_EQ(host->exchange("AT H0\r", 6 + kOk.size()), "AT H0\r" + kOk);
  const ModemState st = modem->state();
  EXPECT_TRUE(st.on_hook);
  EXPECT_EQ(st.data_class, 0);
  EXPECT_EQ(st.mode, Mode::command);
  ASSERT_EQ(modem->transmissions().size(), 1u);
  // The transmission ended by DLE ETX before the close stays recorded as ended.
  EXPECT_TRUE(modem->transmissions()[0].ended);
}

TEST_F(ModemTest, FloodMutesRepliesUntilItEnds) {
  // A count of 0 keeps flooding zero bytes until stop(); more than 80000 are read here.
  start("event.1.when = command ATI3\nevent.1.do = flood 00 0\n");
  // A quiet wait of 0, since the flood would never leave a quiet spell.
  const std::string head = host->exchange("ATI3\r", 5 + 70000, 0);
  EXPECT_EQ(head.substr(0, 5), "ATI3\r");
  EXPECT_EQ(head.substr(5), std::string(70000, '\0'));
  host->send("ATH1\r");
  EXPECT_EQ(host->read(10000, 1000), std::string(10000, '\0'));
  ASSERT_TRUE(modem->wait_for_command("ATH1", 2000));
  EXPECT_FALSE(modem->state().on_hook) << "commands still act while flooding";
  // Ends the endless flood before the modem is replaced.
  modem->stop();

  // nth = 2 fires on the second ATZ only: it gets its echo and 3000 'A' but no OK, while the first
  // and third get OK.
  start("event.1.when = command ATZ\nevent.1.nth = 2\nevent.1.do = flood 41 3000\n");
  ok("ATZ\r");
  EXPECT_EQ(host->exchange("ATZ\r", 4 + 3000, 100), "ATZ\r" + std::string(3000, 'A'));
  ok("ATZ\r");
}

TEST_F(ModemTest, VanishesAndComesBackUnderTheSameName) {
  // ATD removes the link, and after 300 ms a new link under the same name appears.
  start("event.1.when = command ATD\nevent.1.do = vanish recreate 300\n");
  ok("ATZ\r");
  host->send("ATDT1\r");
  std::this_thread::sleep_for(100ms);
  struct stat st {};
  EXPECT_NE(lstat(link().c_str(), &st), 0) << "the link is gone";
  const std::string dead = host->drain(50);
  EXPECT_EQ(dead.find("VCON"), std::string::npos);
  std::this_thread::sleep_for(400ms);
  ASSERT_EQ(lstat(link().c_str(), &st), 0) << "a new link appeared";
  ASSERT_TRUE(host->open(link()));
  EXPECT_EQ(host->exchange("ATZ\r", 10), "ATZ\r" + kOk);
  // One vanishing is counted, and the dial never completed, so the modem is on hook.
  EXPECT_EQ(modem->state().vanished, 1);
  EXPECT_TRUE(modem->state().on_hook);
}

TEST_F(ModemTest, VanishesForGoodMidVoice) {
  // A vanish without recreate removes the link for good, so opening it again fails. In the
  // reception case the event fires at 3000 bytes, 0.3 s into a 10000-per-second stream.
  const struct {
    const char* script;
    const char* command;
  } cases[] = {
      {"event.1.when = tx 1 10\nevent.1.do = vanish\n", "AT +VTX\r"},
      // Paced, so that the host reads CONNECT before the terminal goes.
      {"rx.1.rate = 10000\nevent.1.when = rx 1 3000\nevent.1.do = vanish\n", "AT +VRX\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    start(c.script);
    ok("AT +FCLASS=8\r");
    host->send(c.command);
    EXPECT_EQ(host->read(19, 2000), std::string(c.command) + "\r\nCONNECT\r\n");
    host->send(std::string(20, 'v'));
    host->drain(1000);  // ends early when the terminal hangs up
    struct stat st {};
    EXPECT_NE(lstat(link().c_str(), &st), 0);
    EXPECT_FALSE(Host(link()).is_open());
    EXPECT_EQ(modem->state().vanished, 1);
  }
  // The records outlive the vanishing; this is the last modem's reception, which reached the 3000
  // bytes that fired its event.
  EXPECT_GE(modem->receptions()[0].sent.size(), 3000u);
  modem->stop();  // idempotent with the destructor
}

}  // namespace
}  // namespace vmodem
