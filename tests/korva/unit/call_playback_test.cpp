// Playback of a message with the key watch, on the fake modem and virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "korva/call/dtmf_entry.h"
#include "korva/call/playback.h"
#include "korva/modem/voice_commands.h"
#include "tests/support/fake_modem.h"
#include "tests/support/flow_helpers.h"
#include "tests/support/forwarding_port.h"

using namespace korva;

namespace {

const std::string kEnd = "\x10\x03";
const std::string kVtx = "AT +VTX\r";
const std::string kTone = "AT +VTS=[1060,,120]\r";
constexpr size_t kRunsToEnd = std::string::npos;

// `length` bytes ending in DLE ETX; the samples vary so that a shifted byte shows.
std::string message(size_t length) {
  if (length < 2) return std::string(length, 'v');
  std::string m;
  for (size_t i = 0; i + 2 < length; ++i) m.push_back(static_cast<char>('a' + i % 26));
  return m + kEnd;
}

// Puts `bytes` in the voice buffer, with stale content of an older message behind it.
void load(RunContext& ctx, const std::string& bytes) {
  auto& buffer = ctx.voice.voice_buffer;
  std::fill(buffer.begin(), buffer.begin() + 4000, 'S');
  std::copy(bytes.begin(), bytes.end(), buffer.begin());
  ctx.voice.voice_length = static_cast<int>(bytes.size());
}

// A rig ready in `family`, whose counters differ from the values a stop sets.
struct Player {
  fake::Rig rig;
  explicit Player(const std::string& family = "+") {
    rig.ready(family);
    rig.ctx.call.entry_timeout_s = 3;
    rig.ctx.call.entry_rounds = 1;
  }
};

TEST(CallPlayback, KeysDuringPlayback) {
  // clang-format off
  struct Case {
    const char* name;
    size_t length;
    bool no_star;
    std::vector<fake::FakeModem::TxEvent> events;
    std::string entry;
    bool confirmed, hangup;
    size_t stop_at;    // message bytes sent before the stop, or kRunsToEnd
    int64_t slept_ms;  // pauses: 1 s after each DLE seen, 1 s after the tone's OK
  } cases[] = {
      {"star", 1002, false, {{0, 300, keys("*")}}, "*", 1, 0, 300, 2000},
      {"hash", 1002, false, {{0, 300, keys("#")}}, "#", 0, 0, 300, 2000},
      {"digit starts the entry", 1002, false, {{0, 300, keys("56*")}}, "56*", 1, 0, 300, 2000},
      {"digit under no_star", 1002, true, {{0, 300, keys("78")}}, "7*", 1, 0, 300, 2000},
      {"disconnect b", 1002, false, {{0, 300, keys("b")}}, "b", 0, 1, 300, 2000},
      {"disconnect d", 1002, false, {{0, 300, keys("d")}}, "d", 0, 1, 300, 2000},
      {"unknown code", 1002, false, {{0, 300, keys("X")}}, "", 0, 0, kRunsToEnd, 2000},
      {"unknown code then star", 1002, false, {{0, 300, keys("X*")}}, "*", 1, 0, 300, 3000},
      {"bytes outside DLE are drained", 1002, false, {{0, 300, "\r\nOK\r\n" + keys("#")}}, "#", 0,
       0, 300, 2000},
      {"code later than the wait after its DLE", 1002, false,
       {{0, 300, "\x10", 0}, {0, 300, "*", 3500}}, "", 0, 0, kRunsToEnd, 2000},
      {"message under 100 bytes", 50, false, {{0, 10, keys("*")}}, "", 0, 0, kRunsToEnd, 1000},
      {"after the last full chunk", 1002, false, {{0, 1001, keys("*")}}, "", 0, 0, kRunsToEnd,
       1000},
      // Taken by the wait for the end-of-transmission reply: lost as a key, kept as a hang-up.
      {"disconnect after the last full chunk", 1002, false, {{0, 1001, keys("b")}}, "", 0, 1,
       kRunsToEnd, 1000},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Player p;
    RunContext& ctx = p.rig.ctx;
    ctx.cfg.no_star = c.no_star;
    p.rig.modem.tx_events = c.events;
    const std::string m = message(c.length);
    load(ctx, m);
    const PlayEnd end = play_message(ctx);
    EXPECT_EQ(end.keyed, !c.entry.empty());
    EXPECT_EQ(end.hung_up, c.hangup);
    EXPECT_EQ(ctx.call.dtmf_entry, c.entry);
    EXPECT_EQ(ctx.call.entry_confirmed, c.confirmed);
    EXPECT_EQ(ctx.link.hangup_detected, c.hangup);
    EXPECT_EQ(p.rig.clock.slept_ms, c.slept_ms);
    EXPECT_FALSE(p.rig.modem.in_transmit());
    if (c.stop_at == kRunsToEnd) {
      // A message that ran to its end is followed by a second, empty transmission.
      EXPECT_EQ(p.rig.modem.transmissions, (std::vector<std::string>{m, kEnd}));
      EXPECT_EQ(p.rig.command_texts(), (std::vector<std::string>{kVtx, kTone, kVtx}));
      EXPECT_EQ(ctx.call.entry_timeout_s, 3);
      EXPECT_EQ(ctx.call.entry_rounds, 1);
    } else {
      EXPECT_EQ(p.rig.modem.transmissions,
                (std::vector<std::string>{m.substr(0, c.stop_at) + kEnd}));
      EXPECT_EQ(p.rig.command_texts(), (std::vector<std::string>{kVtx, kTone}));
      EXPECT_EQ(ctx.call.entry_timeout_s, 20);
      EXPECT_EQ(ctx.call.entry_rounds, 3);
    }
    const bool disconnect =
        p.rig.console.out_text.find("telephone line is disconnected") != std::string::npos;
    EXPECT_EQ(disconnect, c.hangup && c.stop_at != kRunsToEnd);
  }
}

TEST(CallPlayback, DigitIsCollectedWithTheFullTimeLimit) {
  Player p;  // configured limit of 3 s, as in local mode
  p.rig.modem.tx_events = {{0, 300, keys("4")}};
  load(p.rig.ctx, message(1002));
  const int64_t start_s = p.rig.clock.now_s();
  static_cast<void>(play_message(p.rig.ctx));
  EXPECT_EQ(p.rig.ctx.call.dtmf_entry, "4");
  EXPECT_FALSE(p.rig.ctx.call.entry_confirmed);
  EXPECT_GT(p.rig.clock.now_s() - start_s, 20);
}

// Exactly the message goes out, whatever older bytes lie behind it in the buffer,
// and the commands follow in the family's words.
TEST(CallPlayback, SendsExactlyTheMessage) {
  // clang-format off
  struct Case {
    std::string family;
    size_t length;
  } cases[] = {
      {"+", 1002}, {"+", 1000}, {"+", 150}, {"+", 50}, {"+", 2}, {"+", 0}, {"#", 1002},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family + " " + std::to_string(c.length));
    Player p(c.family);
    const std::string m = message(c.length);
    load(p.rig.ctx, m);
    static_cast<void>(play_message(p.rig.ctx));
    const std::string vtx = c.family == "#" ? "AT #VTX\r" : kVtx;
    const std::string tone = c.family == "#" ? "AT #VTS=[880,0,10]\r" : kTone;
    // An empty buffer is played as DLE ETX alone.
    const std::string played = c.length == 0 ? kEnd : m;
    EXPECT_EQ(p.rig.modem.written, vtx + played + tone + vtx + kEnd);
    EXPECT_EQ(p.rig.modem.transmissions, (std::vector<std::string>{played, kEnd}));
    EXPECT_EQ(p.rig.ctx.call.dtmf_entry, "");
  }
}

// A stop right after a chunk whose last byte opens a DLE pair completes the pair
// first; otherwise the modem would take the stop as data and go on transmitting.
TEST(CallPlayback, StopCompletesAnOpenPair) {
  // clang-format off
  struct Case {
    const char* name;
    std::string first_chunk_tail;  // the last bytes of the first 100
    std::string next;              // the bytes right after them
    std::string stop;
  } cases[] = {
      {"open pair", "v\x10", "\x10v", "\x10\x10\x03"},
      {"closed pair", "\x10\x10", "vv", "\x10\x03"},
      {"closed pair then open", "\x10\x10\x10", "\x10v", "\x10\x10\x03"},
      {"plain data", "vv", "vv", "\x10\x03"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Player p;
    std::string m = std::string(100 - c.first_chunk_tail.size(), 'v') + c.first_chunk_tail + c.next;
    m += std::string(300, 'w') + kEnd;
    load(p.rig.ctx, m);
    p.rig.modem.tx_events = {{0, 100, keys("*")}};
    static_cast<void>(play_message(p.rig.ctx));
    EXPECT_EQ(p.rig.ctx.call.dtmf_entry, "*");
    EXPECT_EQ(p.rig.modem.transmissions.at(0), m.substr(0, 100) + c.stop);
    EXPECT_FALSE(p.rig.modem.in_transmit());
    EXPECT_EQ(p.rig.command_texts(), (std::vector<std::string>{kVtx, kTone}));
  }
}

// A stop (a signal) that wakes a write after the port took only part of it:
// the write returns what was taken, and the stop unwinds the flow.
class StopMidWritePort final : public fake::ForwardingPort {
 public:
  StopMidWritePort(fake::FakeModem& m, platform::InterruptWatch& w, size_t stop_after)
      : ForwardingPort(m), modem_(m), watch_(w), stop_after_(stop_after) {
    modem_.hook = [this](const std::string& cmd) {
      if (cmd == "AT +VTX") armed_ = true;
    };
  }
  platform::PortResult write(const uint8_t* buf, size_t len, int timeout_ms) override {
    if (!armed_ || stopped_ || taken_ + len <= stop_after_) {
      const bool counting = armed_;  // the command that arms it is no voice data
      const platform::PortResult r = ForwardingPort::write(buf, len, timeout_ms);
      if (counting) taken_ += r.count;
      return r;
    }
    platform::PortResult r = ForwardingPort::write(buf, stop_after_ - taken_, timeout_ms);
    taken_ += r.count;
    stopped_ = true;
    watch_.request_stop();
    r.woken = true;
    return r;
  }

 private:
  fake::FakeModem& modem_;
  platform::InterruptWatch& watch_;
  size_t stop_after_;
  bool armed_ = false, stopped_ = false;
  size_t taken_ = 0;
};

// The release after such a stop ends the transmission whatever the port took:
// a pair whose first DLE went out is completed before DLE ETX, or the modem
// would take the end as data and the class reset and hang-up as voice.
TEST(CallPlayback, StopInAPartWrittenChunkEndsTheTransmission) {
  // clang-format off
  struct Case {
    const char* name;
    size_t taken;      // message bytes the port took before the stop
    std::string stop;  // what ends the transmission
  } cases[] = {
      {"part of a chunk, ending on a pair's first DLE", 150, "\x10\x10\x03"},
      {"part of a chunk, the pair complete", 151, "\x10\x03"},
      {"part of a chunk, plain data", 120, "\x10\x03"},
  };
  // clang-format on
  // Bytes 149 and 150 are a doubled DLE (a data byte 0x10).
  const std::string m = std::string(149, 'v') + "\x10\x10" + std::string(300, 'w') + kEnd;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Rig rig;
    rig.ready("+");
    StopMidWritePort port(rig.modem, rig.watch, c.taken);
    RunContext ctx{rig.console, rig.clock, port, rig.watch};
    ctx.link.family = Family::plus;
    load(ctx, m);
    EXPECT_THROW(static_cast<void>(play_message(ctx)), RunInterrupted);
    // As the interrupt path does: its waits run to their end, then the release.
    rig.watch.shield_waits();
    release_line(ctx);
    ASSERT_EQ(rig.modem.transmissions.size(), 1u);
    EXPECT_EQ(rig.modem.transmissions[0], m.substr(0, c.taken) + c.stop);
    EXPECT_FALSE(rig.modem.in_transmit()) << "the release was taken as voice data";
  }
}

TEST(CallPlayback, RecordingModeSkipsTheKeyWatch) {
  Player p;
  p.rig.ctx.recording_mode = true;
  p.rig.modem.tx_events = {{0, 300, keys("*")}};
  const std::string m = message(1002);
  load(p.rig.ctx, m);
  static_cast<void>(play_message(p.rig.ctx));
  EXPECT_EQ(p.rig.ctx.call.dtmf_entry, "");
  EXPECT_FALSE(p.rig.ctx.call.entry_confirmed);
  EXPECT_EQ(p.rig.modem.transmissions, (std::vector<std::string>{m}));
  EXPECT_EQ(p.rig.command_texts(), (std::vector<std::string>{kVtx, kTone}));
  EXPECT_EQ(p.rig.clock.slept_ms, 1000) << "no pause for a DLE: nothing was read";
}

// Hands every write to the fake modem and remembers what was offered. Once the
// transmission has taken `stuck_after` bytes, the modem takes nothing until
// `thaw_ms`, so that a write loop without a bound still ends, late and visibly.
class StuckPort final : public fake::ForwardingPort {
 public:
  struct Offer {
    int64_t at_ms;
    std::string bytes;
  };
  StuckPort(fake::FakeModem& m, fake::VirtualClock& c, size_t stuck_after, int64_t thaw_ms)
      : ForwardingPort(m), modem_(m), clock_(c), stuck_after_(stuck_after), thaw_ms_(thaw_ms) {
    modem_.hook = [this](const std::string& cmd) {
      if (cmd == "AT +VTX" && !armed_) armed_ = true;
    };
  }
  platform::PortResult write(const uint8_t* buf, size_t len, int timeout_ms) override {
    modem_.takes_nothing = armed_ && taken_ >= stuck_after_ && clock_.now_ms < thaw_ms_;
    offers.push_back({clock_.now_ms, std::string(buf, buf + len)});
    const platform::PortResult r = modem_.write(buf, len, timeout_ms);
    if (armed_) taken_ += r.count;
    return r;
  }
  std::vector<Offer> offers;

 private:
  fake::FakeModem& modem_;
  fake::VirtualClock& clock_;
  size_t stuck_after_;
  int64_t thaw_ms_;
  bool armed_ = false;
  size_t taken_ = 0;
};

TEST(CallPlayback, PortThatTakesNothingAbandonsTheMessage) {
  const std::string open_pair = std::string(99, 'v') + "\x10\x10" + std::string(200, 'w') + kEnd;
  // clang-format off
  struct Case {
    const char* name;
    std::string message;
    size_t stuck_after;  // message bytes the port takes before it stops taking
    std::string stop;    // what ends the abandoned transmission
  } cases[] = {
      {"at the first chunk", message(1002), 0, kEnd},
      {"after three chunks", message(1002), 300, kEnd},
      {"after a chunk that opens a DLE pair", open_pair, 100, "\x10" + kEnd},
      {"in the final write", message(50), 0, kEnd},
      {"in the final write after full chunks", message(1050), 1000, kEnd},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Rig rig;
    rig.ready("+");
    const int64_t thaw_ms = rig.clock.now_ms + 600'000;
    StuckPort port(rig.modem, rig.clock, c.stuck_after, thaw_ms);
    RunContext ctx{rig.console, rig.clock, port, rig.watch};
    ctx.link.family = Family::plus;
    ctx.call.entry_timeout_s = 3;
    ctx.call.entry_rounds = 1;
    const std::string& m = c.message;
    load(ctx, m);
    static_cast<void>(play_message(ctx));

    EXPECT_LT(rig.clock.now_ms, thaw_ms) << "the write loop waited for the port to recover";
    const auto& offers = port.offers;
    ASSERT_GE(offers.size(), 2u);
    EXPECT_EQ(offers[0].bytes, kVtx);
    size_t i = 1;
    for (size_t pos = 0; pos < c.stuck_after && i < offers.size(); pos += 100, ++i)
      EXPECT_EQ(offers[i].bytes, m.substr(pos, 100));
    // The same bytes are offered again and again, then the stop.
    const size_t first_stuck = i;
    const std::string repeated = m.substr(c.stuck_after, 100);
    while (i < offers.size() && offers[i].bytes == repeated) ++i;
    EXPECT_GT(i, first_stuck);
    ASSERT_LT(i + 1, offers.size());
    EXPECT_EQ(offers[i].bytes, c.stop) << "the abandoned transmission is not ended";
    if (offers[i].bytes != c.stop) continue;
    const int64_t stuck_ms = offers[i].at_ms - offers[first_stuck].at_ms;
    EXPECT_GE(stuck_ms, ctx.link.response_timeout_s * 1000);
    EXPECT_LE(stuck_ms, (ctx.link.response_timeout_s + 3) * 1000);
    EXPECT_EQ(offers[i + 1].bytes, kTone);
    EXPECT_NE(rig.console.out_text.find("****  End of Voice transmit  ****\n\r"),
              std::string::npos);
    // An empty entry, and none of a stop's counter resets.
    EXPECT_EQ(ctx.call.dtmf_entry, "");
    EXPECT_FALSE(ctx.call.entry_confirmed);
    EXPECT_EQ(ctx.call.entry_timeout_s, 3);
    EXPECT_EQ(ctx.call.entry_rounds, 1);
  }
}

}  // namespace
