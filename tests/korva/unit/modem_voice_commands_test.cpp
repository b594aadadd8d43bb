// The voice command set in both families and the release of the line, over
// the fake modem in virtual time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "korva/modem/bring_up.h"
#include "korva/modem/response_reader.h"
#include "korva/modem/serial_ops.h"
#include "korva/modem/voice_commands.h"
#include "tests/support/fake_modem.h"

using namespace korva;

namespace {

// An opened port with a chosen family (or none) on a fresh virtual clock.
struct Voice {
  fake::Rig rig;
  int64_t start = 0;
  explicit Voice(const std::string& dialect) {
    rig.ready(dialect);
    start = rig.clock.now_ms;
  }
  ModemLink& link() { return rig.ctx.link; }
  int64_t elapsed() const { return rig.clock.now_ms - start; }
};

// A system error report as the fake port's failures produce it.
std::string sys_error(const std::string& message) {
  return message + ": " + std::strerror(9) + "\n";
}

TEST(ModemVoiceCommands, CompressionInBothFamilies) {
  const struct {
    std::string dialect, compression;
    bool silent;
    std::vector<std::string> sent;
    std::string compression_after;
    bool confirmed;
    std::string console;
  } cases[] = {
      // "#" keeps the modem's own compression: nothing to confirm.
      {"#", "STANDARD", false, {}, "STANDARD", true, ""},
      {"+", "STANDARD", false, {"AT +VSM=131\r"}, "131", true, ""},
      {"#", "standard", false, {"AT #VSM=standard\r"}, "standard", true, ""},
      {"+", "standard", false, {"AT +VSM=standard\r"}, "standard", true, ""},
      {"#", "140", false, {"AT #VSM=140\r"}, "140", true, ""},
      {"+", "140,8000", false, {"AT +VSM=140,8000\r"}, "140,8000", true, ""},
      {"", "140", false, {}, "140", true, ""},
      {"#", "140", true, {"AT #VSM=140\r"}, "140", false, "****  Error #VSM=140\n\r"},
      {"+", "STANDARD", true, {"AT +VSM=131\r"}, "131", false, "****  Error +VSM=131\n\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("family '" + c.dialect + "', " + c.compression + (c.silent ? ", silent" : ""));
    Voice v(c.dialect);
    v.rig.modem.silent = c.silent;
    v.rig.ctx.cfg.compression = c.compression;
    EXPECT_EQ(set_compression(v.rig.ctx), c.confirmed);
    EXPECT_EQ(v.rig.command_texts(), c.sent);
    EXPECT_EQ(v.link().compression, c.compression_after);
    EXPECT_EQ(v.rig.console.out_text, c.console);
  }
}

TEST(ModemVoiceCommands, PlusStandardStays131ForTheRestOfTheRun) {
  Voice v("+");
  v.rig.ctx.cfg.compression = "STANDARD";
  EXPECT_TRUE(set_compression(v.rig.ctx));
  EXPECT_TRUE(set_compression(v.rig.ctx));
  EXPECT_EQ(v.rig.command_texts(), (std::vector<std::string>{"AT +VSM=131\r", "AT +VSM=131\r"}));
}

TEST(ModemVoiceCommands, NoFamilyNoVoiceLine) {
  Voice v("");
  v.rig.ctx.cfg.compression = "140";
  EXPECT_TRUE(setup_voice_line(v.rig.ctx));
  EXPECT_EQ(v.rig.modem.written, "");
}

TEST(ModemVoiceCommands, StreamAndToneCommandsPerFamily) {
  // Each returns whether the modem answered as it should.
  using Op = bool (*)(RunContext&);
  const Op tone = [](RunContext& ctx) {
    send_tone(ctx);
    return true;
  };
  const struct {
    std::string dialect;
    Op op;
    std::string sent;
    int64_t pause_ms;  // only the tone waits for "OK", with its pause
  } cases[] = {
      {"#", start_voice_transmit, "AT #VTX\r", 0}, {"+", start_voice_transmit, "AT +VTX\r", 0},
      {"#", start_voice_receive, "AT #VRX\r", 0},  {"+", start_voice_receive, "AT +VRX\r", 0},
      {"#", tone, "AT #VTS=[880,0,10]\r", 1000},   {"+", tone, "AT +VTS=[1060,,120]\r", 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    Voice v(c.dialect);
    EXPECT_TRUE(c.op(v.rig.ctx));
    EXPECT_EQ(v.rig.command_texts(), std::vector<std::string>{c.sent});
    EXPECT_EQ(v.elapsed(), c.pause_ms);
  }
}

TEST(ModemRelease, EndsDataReopensResetsClassAndHangsUp) {
  const struct {
    std::string dialect;
    int trace;
    std::vector<std::string> commands;
    int64_t first_at_ms, ends_at_ms;
  } cases[] = {
      {"#", 0, {"AT #CLS=0\r", "AT H0\r"}, 0, 2000},
      {"+", 0, {"AT +FCLASS=0\r", "AT H0\r"}, 0, 2000},
      // With no family there is no class reset to send or to wait for.
      {"", 0, {"AT H0\r"}, 0, 1000},
      // Tracing pauses 2 s after the reopen; other values do not.
      {"#", 1, {"AT #CLS=0\r", "AT H0\r"}, 2000, 4000},
      {"", 1, {"AT H0\r"}, 2000, 3000},
      {"+", 2, {"AT +FCLASS=0\r", "AT H0\r"}, 0, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("family '" + c.dialect + "', trace " + std::to_string(c.trace));
    Voice v(c.dialect);
    decode_argument_string(std::to_string(c.trace) + "00N-COM7", v.rig.ctx.cfg);
    release_line(v.rig.ctx);
    std::string sent = "\x10\x03";
    for (const std::string& s : c.commands) sent += s;
    EXPECT_EQ(v.rig.modem.written, sent);
    EXPECT_EQ(v.rig.command_texts(), c.commands);
    EXPECT_EQ(v.rig.modem.closes, 1);
    EXPECT_EQ(v.rig.modem.opens, 2);
    EXPECT_EQ(v.rig.modem.configures, 1);
    EXPECT_EQ(v.link().response_timeout_s, 5);
    EXPECT_EQ(v.rig.modem.commands.front().at_ms - v.start, c.first_at_ms);
    EXPECT_EQ(v.elapsed(), c.ends_at_ms);
    if (c.trace != 1) {
      EXPECT_EQ(v.rig.console.out_text, "");
    }
    EXPECT_EQ(v.rig.console.err_text, "");
  }
}

TEST(ModemRelease, EachReplyWaitsFiveSeconds) {
  Voice v("#");
  v.rig.modem.silent = true;
  release_line(v.rig.ctx);
  ASSERT_EQ(v.rig.command_texts(), (std::vector<std::string>{"AT #CLS=0\r", "AT H0\r"}));
  // 5 whole seconds of silence end a wait on the next 2 s read boundary.
  EXPECT_EQ(v.rig.modem.commands[1].at_ms - v.start, 6000);
  EXPECT_EQ(v.elapsed(), 12000);
  EXPECT_EQ(v.link().response_timeout_s, 5);
}

TEST(ModemRelease, PortThatCannotBeReopened) {
  const std::string reads = sys_error("err3\n") + sys_error("err4\n");
  const std::string gated = sys_error("error writing\n") + reads + reads + reads;
  const struct {
    const char* name;
    bool stop;
    std::string err;
  } cases[] = {
      {"running", false, sys_error("err1\n") + sys_error("err2\n") + gated + gated},
      // The interrupt path silences port errors, but not the line settings'.
      {"stop requested", true, sys_error("err1\n") + sys_error("err2\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Voice v("#");
    v.rig.modem.open_fails = true;
    if (c.stop) {
      v.rig.watch.request_stop();
      v.rig.watch.shield_waits();
    }
    release_line(v.rig.ctx);
    // The end of data left before the close; nothing reaches the closed port.
    EXPECT_EQ(v.rig.modem.written, "\x10\x03");
    EXPECT_EQ(v.rig.modem.opened_name, "COM7");
    EXPECT_EQ(v.rig.console.out_text,
              "****  Error opening COM7  ****\n\r****  error opening COM7  ****\r\n");
    EXPECT_EQ(v.rig.console.err_text, c.err);
    EXPECT_EQ(v.elapsed(), 12000);
  }
}

}  // namespace
