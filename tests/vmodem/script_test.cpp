/*
 * Checks the script parser from end to end. An empty script gives the defaults of a plain modem,
 * and one script sets every key, with each parsed value checked in its field. Special values such
 * as "none" and an empty value are covered, and bad input yields an exact error text that names
 * the line or the event at fault. A file that cannot be read gives its own error.
 */
#include "vmodem/script.h"

#include <gtest/gtest.h>

namespace vmodem {
namespace {

TEST(Script, EmptyScriptIsAPlainModem) {
  Script s;
  std::string error;
  // Comment lines and blank lines are skipped, so this script sets nothing and parses without
  // error.
  ASSERT_TRUE(parse_script("# nothing but a comment\n\n", s, error)) << error;
  EXPECT_EQ(s.answering, Answering::normal);
  EXPECT_FALSE(s.echo_never);
  // When no dial result or answer is given, both default to "VCON".
  EXPECT_EQ(s.dial.result, "VCON");
  EXPECT_EQ(s.answer, "VCON");
  EXPECT_FALSE(s.ring.enabled);
  EXPECT_TRUE(s.events.empty());
}

TEST(Script, EveryKey) {
  const char* text = R"(
mode = error
echo = never
family = #
ati3 = ACME 336 voice
reply_delay_ms = 5
tx.rate = 8000
answer = OK
dial = NO DIAL TONE
dial.delay_ms = 300
dial.ringing = 14
dial.ringing_gap_ms = 10
ring = on
ring.after_command = AT L2
ring.delay_ms = 100
ring.interval_ms = 900
ring.count = 3
rx.2.pattern = hex 10 03 23
rx.2.event = #
rx.2.event_at = 5000
rx.2.stop_after = 6000
rx.2.rate = 8000
event.1.when = tx 1 300
event.1.do = keys 12*
event.1.gap_ms = 250
event.7.when = command AT +VTS
event.7.nth = 2
event.7.delay_ms = 1500
event.7.do = line NO CARRIER
event.8.when = rx 1 100
event.8.do = vanish recreate 400
event.9.when = start
event.9.do = flood 00 65536
event.10.when = command AT L2
event.10.do = silence
)";
  Script s;
  std::string error;
  ASSERT_TRUE(parse_script(text, s, error)) << error;
  EXPECT_EQ(s.answering, Answering::error);
  EXPECT_TRUE(s.echo_never);
  EXPECT_EQ(s.family, "#");
  EXPECT_EQ(s.model, "ACME 336 voice");
  EXPECT_EQ(s.reply_delay_ms, 5);
  EXPECT_EQ(s.tx_rate, 8000);
  EXPECT_EQ(s.answer, "OK");
  EXPECT_EQ(s.dial.result, "NO DIAL TONE");
  EXPECT_EQ(s.dial.delay_ms, 300);
  EXPECT_EQ(s.dial.ringing, 14);
  EXPECT_EQ(s.dial.ringing_gap_ms, 10);
  EXPECT_TRUE(s.ring.enabled);
  EXPECT_EQ(s.ring.after_command, "AT L2");
  EXPECT_EQ(s.ring.delay_ms, 100);
  EXPECT_EQ(s.ring.interval_ms, 900);
  EXPECT_EQ(s.ring.count, 3);
  // Receptions are keyed by the number in the key, so rx.2 is stored under 2 and not at the first
  // free slot.
  ASSERT_EQ(s.receptions.count(2), 1u);
  const CallerStream& c = s.receptions[2];
  // After "hex", the value is read as a list of bytes.
  EXPECT_EQ(c.pattern, (std::vector<uint8_t>{0x10, 0x03, 0x23}));
  EXPECT_EQ(c.event, '#');
  EXPECT_EQ(c.event_at, 5000);
  EXPECT_EQ(c.stop_after, 6000);
  EXPECT_EQ(c.rate, 8000);

  // The five events, numbered 1, 7, 8, 9 and 10, come out in that order.
  ASSERT_EQ(s.events.size(), 5u);
  const Event& keys = s.events[0];
  EXPECT_EQ(keys.when.kind, Trigger::Kind::tx);
  EXPECT_EQ(keys.when.index, 1);
  EXPECT_EQ(keys.when.bytes, 300);
  EXPECT_EQ(keys.action.kind, Action::Kind::keys);
  EXPECT_EQ(keys.action.codes, "12*");
  EXPECT_EQ(keys.action.gap_ms, 250);
  const Event& line = s.events[1];
  EXPECT_EQ(line.when.kind, Trigger::Kind::command);
  EXPECT_EQ(line.when.text, "AT +VTS");
  // The nth and delay_ms keys of an event are stored in its trigger (when.index and
  // when.delay_ms), not in its action.
  EXPECT_EQ(line.when.index, 2);
  EXPECT_EQ(line.when.delay_ms, 1500);
  EXPECT_EQ(line.action.text, "NO CARRIER");
  const Event& vanish = s.events[2];
  EXPECT_EQ(vanish.when.kind, Trigger::Kind::rx);
  EXPECT_EQ(vanish.action.kind, Action::Kind::vanish);
  EXPECT_TRUE(vanish.action.recreate);
  EXPECT_EQ(vanish.action.recreate_delay_ms, 400);
  const Event& flood = s.events[3];
  EXPECT_EQ(flood.when.kind, Trigger::Kind::start);
  // "flood 00 65536" becomes a fill byte of 0 and a count of 65536.
  EXPECT_EQ(flood.action.flood_byte, 0);
  EXPECT_EQ(flood.action.flood_count, 65536);
  const Event& silence = s.events[4];
  EXPECT_EQ(silence.when.text, "AT L2");
  EXPECT_EQ(silence.action.kind, Action::Kind::silence);
}

TEST(Script, SilentRepliesAndPlainPatterns) {
  Script s;
  std::string error;
  // "dial = none" and an empty answer both leave an empty reply, and the pattern "ramp" leaves the
  // byte pattern empty.
  ASSERT_TRUE(parse_script("dial = none\nanswer =\nrx.1.pattern = ramp\n", s, error)) << error;
  EXPECT_EQ(s.dial.result, "");
  EXPECT_EQ(s.answer, "");
  // receptions[1] exists because the rx.1 key created it.
  EXPECT_TRUE(s.receptions[1].pattern.empty());
}

TEST(Script, ErrorsNameTheLine) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"mode = loud\n", "line 1: bad value (mode)"},
      {"\nmodem = normal\n", "line 2: unknown key (modem)"},
      {"ring.delay_ms = soon\n", "line 1: bad value (ring.delay_ms)"},
      {"dial.ringing = -1\n", "line 1: bad value (dial.ringing)"},
      {"just words\n", "line 1: expected key = value"},
      {"rx.0.rate = 10\n", "line 1: unknown key (rx.0.rate)"},
      {"rx.1.event = ##\n", "line 1: bad value (rx.1.event)"},
      {"rx.1.pattern = hex 1G\n", "line 1: bad value (rx.1.pattern)"},
      {"event.1.when = tx 1\n", "line 1: bad value (event.1.when)"},
      {"event.1.when = sometime\n", "line 1: bad value (event.1.when)"},
      {"event.1.do = keys\n", "line 1: bad value (event.1.do)"},
      {"event.1.do = flood 100 5\n", "line 1: bad value (event.1.do)"},
      {"event.1.do = vanish later 5\n", "line 1: bad value (event.1.do)"},
      {"event.1.do = silence now\n", "line 1: bad value (event.1.do)"},
      {"tx.rate = -1\n", "line 1: bad value (tx.rate)"},
      {"tx.rate = fast\n", "line 1: bad value (tx.rate)"},
      {"event.1.colour = red\n", "line 1: unknown key (event.1.colour)"},
      {"event.3.when = start\n", "event.3: needs both when and do"},
  };
  for (const auto& c : cases) {
    // Each case starts from a new Script, so no earlier case can leave fields behind.
    Script s;
    std::string error;
    EXPECT_FALSE(parse_script(c.text, s, error)) << c.text;
    EXPECT_EQ(error, c.want) << c.text;
  }
}

TEST(Script, MissingFile) {
  Script s;
  std::string error;
  EXPECT_FALSE(load_script("/nonexistent/vmodem.script", s, error));
  // A file that cannot be read gives an error without a line number.
  EXPECT_EQ(error, "cannot read /nonexistent/vmodem.script");
}

}  // namespace
}  // namespace vmodem
