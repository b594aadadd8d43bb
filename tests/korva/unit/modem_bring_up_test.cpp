// Modem bring-up and the port's naming, over the fake modem in virtual time.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "korva/core/console_text.h"
#include "korva/core/output_files.h"
#include "korva/modem/bring_up.h"
#include "korva/modem/response_reader.h"
#include "korva/modem/serial_ops.h"
#include "korva/modem/voice_commands.h"
#include "tests/support/fake_modem.h"

using namespace korva;

namespace {

// Every bring-up sends these three commands first, in this order; the family's voice commands
// follow. Each case builds its expected command list as this prefix plus its own voice commands.
const std::vector<std::string> kResetAndIdentify = {"ATZ\r", "AT E1 H0 L0\r", "ATI3\r"};
const std::string kOpened = "****  Device COM7 is opened  ****\n\r";
// One "is OK" line for each of the first two commands. "ATI3" gets no such line; its success shows
// as kModel.
const std::string kAcknowledged = "ATZ is OK\n\rAT E1 H0 L0 is OK\n\r";
const std::string kModel = "****  The Modem model is VM 1.0  ****\n\r";

// Only speed digits 0 to 2 print a settings line. Any other digit prints nothing: speed 5 in the
// first test shows no settings line, yet the modem is still configured with index 5.
std::string settings_line(int speed) {
  switch (speed) {
    case 0:
      return "\rDevice settings=19200,8,N,1 \n\r";
    case 1:
      return "\rDevice settings=38400,8,N,1 \n\r";
    case 2:
      return "\rDevice settings=115200,8,N,1 \n\r";
    default:
      return "";
  }
}

// `a` is taken by value, so the caller's vector is untouched. The result is a's items followed by
// b's.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An opened port before bring-up, on a fresh virtual clock.
struct BringUp {
  fake::Rig rig;
  int64_t start = 0;
  // The argument string is trace digit, speed digit, local-mode digit, then "N-COM7". For example,
  // speed 2 with local mode 1 gives "021N-COM7". The compression is assigned after decoding, so it
  // overrides whatever decoding set.
  BringUp(int speed, int local_mode, const std::string& compression) {
    rig.ready("");
    RunConfig& cfg = rig.ctx.cfg;
    decode_argument_string("0" + std::to_string(speed) + std::to_string(local_mode) + "N-COM7",
                           cfg);
    cfg.compression = compression;
    // The start time is recorded last, so elapsed() and command_times() count only the bring-up
    // itself.
    start = rig.clock.now_ms;
  }
  bool run() { return bring_up_modem(rig.ctx); }
  int64_t elapsed() const { return rig.clock.now_ms - start; }
  // Gives each command's send time relative to the start. The tests compare these times against
  // the mandated pause schedule.
  std::vector<int64_t> command_times() const {
    std::vector<int64_t> out;
    for (const fake::Sent& s : rig.modem.commands) out.push_back(s.at_ms - start);
    return out;
  }
};

// Speed digit 2 selects the "+" family with 50/100 and always adds "+VSM=131". Digit 0 gives "#"
// with 150/255, and digits 1 and 5 give "#" with 70/120. Local mode 1 zeroes both values, while
// mode 2 keeps the defaults. A compression other than STANDARD adds "#VSM" on the "#" family.
TEST(ModemBringUp, SpeedDigitAndLocalModeChooseLineFamilyAndRingback) {
  const struct {
    int speed, local_mode;
    std::string compression, dialect, vra, vrn;
    std::vector<std::string> voice_commands;
  } cases[] = {
      {0, 0, "STANDARD", "#", "150", "255", {"AT #CLS=8\r", "AT #VLS=0 #VRA=150 #VRN=255\r"}},
      {1, 0, "STANDARD", "#", "70", "120", {"AT #CLS=8\r", "AT #VLS=0 #VRA=70 #VRN=120\r"}},
      {2,
       0,
       "STANDARD",
       "+",
       "50",
       "100",
       {"AT +FCLASS=8\r", "AT +VLS=0 ;+VGT=50 ;+VRA=50 ;+VRN=100\r", "AT +VSM=131\r"}},
      {5, 0, "STANDARD", "#", "70", "120", {"AT #CLS=8\r", "AT #VLS=0 #VRA=70 #VRN=120\r"}},
      {0, 1, "STANDARD", "#", "0", "0", {"AT #CLS=8\r", "AT #VLS=0 #VRA=0 #VRN=0\r"}},
      {2,
       1,
       "STANDARD",
       "+",
       "0",
       "0",
       {"AT +FCLASS=8\r", "AT +VLS=0 ;+VGT=50 ;+VRA=0 ;+VRN=0\r", "AT +VSM=131\r"}},
      {0, 2, "STANDARD", "#", "150", "255", {"AT #CLS=8\r", "AT #VLS=0 #VRA=150 #VRN=255\r"}},
      {5, 1, "140", "#", "0", "0", {"AT #CLS=8\r", "AT #VLS=0 #VRA=0 #VRN=0\r", "AT #VSM=140\r"}},
  };
  // The mandated pauses: 2 s after the settings, 1 s after each "OK" and 1 s
  // before the family is chosen; the modem answers at once.
  const std::vector<int64_t> due = {2000, 3000, 4000, 6000, 7000, 8000};
  for (const auto& c : cases) {
    SCOPED_TRACE("speed " + std::to_string(c.speed) + ", local " + std::to_string(c.local_mode) +
                 ", " + c.compression);
    BringUp b(c.speed, c.local_mode, c.compression);
    EXPECT_TRUE(b.run());
    const std::vector<std::string> expected = concat(kResetAndIdentify, c.voice_commands);
    EXPECT_EQ(b.rig.command_texts(), expected);
    EXPECT_EQ(b.rig.console.out_text, kOpened + settings_line(c.speed) + kAcknowledged + kModel);
    EXPECT_EQ(b.rig.console.err_text, "");
    EXPECT_EQ(family_sign(b.rig.ctx.link.family), c.dialect);
    EXPECT_EQ(b.rig.ctx.link.vra_value, c.vra);
    EXPECT_EQ(b.rig.ctx.link.vrn_value, c.vrn);
    EXPECT_EQ(b.rig.modem.configures, 1);
    EXPECT_EQ(b.rig.modem.last_speed_index, c.speed);
    // The fixed 6 s is 2 s after the settings, 1 s after each of the three replies, and the 1 s
    // before the family is chosen. Each voice command's "OK" adds 1 s more. For example, case 0
    // has two voice commands, giving 8000 ms.
    const int64_t total = 6000 + 1000 * static_cast<int64_t>(c.voice_commands.size());
    EXPECT_EQ(b.elapsed(), total);
    EXPECT_EQ(b.rig.clock.slept_ms, total);
    // Only the first `expected.size()` entries of `due` apply. "#" cases send five commands, "+"
    // cases six.
    EXPECT_EQ(b.command_times(), std::vector<int64_t>(due.begin(), due.begin() + expected.size()));
  }
}

// The "ERROR" skips the 1 s pause after ATI3, so the class command goes out at 5000 instead of
// 6000. The three voice commands' pauses then end the run at 8000, and no model line is printed.
TEST(ModemBringUp, ErrorToIdentificationIsNoFailure) {
  BringUp b(2, 0, "STANDARD");
  b.rig.modem.replies["ATI3"] = "\r\nERROR\r\n";
  EXPECT_TRUE(b.run());
  EXPECT_EQ(b.rig.console.out_text, kOpened + settings_line(2) + kAcknowledged);
  EXPECT_EQ(b.rig.ctx.link.family, Family::plus);
  // No wait for "OK" after "ERROR": only the 1 s pause before the class command.
  EXPECT_EQ(b.command_times(), (std::vector<int64_t>{2000, 3000, 4000, 5000, 6000, 7000}));
  EXPECT_EQ(b.elapsed(), 8000);
}

// Elapsed stays at 8000, the same as a clean speed-0 run. The extra queued lines cost no time
// while the reader skips to the ATI3 echo.
TEST(ModemBringUp, LinesBeforeTheIdentificationEchoArePassedOver) {
  BringUp b(0, 0, "STANDARD");
  // A late "OK" and a stray "ERROR" wait in the port when "ATI3" goes out.
  b.rig.modem.replies["AT E1 H0 L0"] = "\r\nOK\r\n\r\nOK\r\n\r\nERROR\r\n";
  EXPECT_TRUE(b.run());
  EXPECT_EQ(b.rig.console.out_text, kOpened + settings_line(0) + kAcknowledged + kModel);
  EXPECT_EQ(b.elapsed(), 8000);
}

// Each failure ends 16 s after the last command sent or the last byte read. For example, ATZ goes
// out at 2000 and ends at 18000; the class command goes out at 6000 and ends at 22000.
TEST(ModemBringUp, FailuresEndWithTheirLines) {
  const std::string mi_hash = "****  Error MODEM_INIT the modem code is #\n\r";
  const std::string mi_plus = "****  Error MODEM_INIT the modem code is +\n\r";
  const std::vector<std::string> hash_voice = {"AT #CLS=8\r", "AT #VLS=0 #VRA=150 #VRN=255\r"};
  const std::vector<std::string> plus_voice = {"AT +FCLASS=8\r",
                                               "AT +VLS=0 ;+VGT=50 ;+VRA=50 ;+VRN=100\r"};
  using Setup = std::function<void(fake::FakeModem&)>;
  const struct {
    const char* name;
    int speed;
    std::string compression;
    Setup setup;
    std::vector<std::string> commands;
    std::string console_after_settings;
    // For the flood case the end is 4000, the moment ATI3 is sent. The 70000 bytes exceed the
    // wait's byte bound, so it ends without any silence.
    int64_t ends_at_ms;
  } cases[] = {
      {"silence after the reset",
       0,
       "STANDARD",
       [](fake::FakeModem& m) { m.replies["ATZ"] = ""; },
       {"ATZ\r"},
       "",
       18000},
      // "ERROR" is no answer the wait knows: it runs into the time-out.
      {"ERROR to the reset",
       0,
       "STANDARD",
       [](fake::FakeModem& m) { m.replies["ATZ"] = "\r\nERROR\r\n"; },
       {"ATZ\r"},
       "",
       18000},
      {"silence after echo on",
       0,
       "STANDARD",
       [](fake::FakeModem& m) { m.replies["AT E1 H0 L0"] = ""; },
       {"ATZ\r", "AT E1 H0 L0\r"},
       "ATZ is OK\n\r",
       19000},
      {"no echo", 0, "STANDARD", [](fake::FakeModem& m) { m.echo = false; }, kResetAndIdentify,
       kAcknowledged, 20000},
      {"nothing after the echo", 0, "STANDARD", [](fake::FakeModem& m) { m.replies["ATI3"] = ""; },
       kResetAndIdentify, kAcknowledged, 20000},
      {"no OK after the model line", 0, "STANDARD",
       [](fake::FakeModem& m) { m.replies["ATI3"] = "\r\nVM 1.0\r\n"; }, kResetAndIdentify,
       kAcknowledged + kModel, 20000},
      {"a flood instead of the echo", 0, "STANDARD",
       [](fake::FakeModem& m) {
         m.echo = false;
         m.replies["ATI3"] = std::string(70000, 'x');
       },
       kResetAndIdentify, kAcknowledged, 4000},
      {"class command unanswered", 0, "STANDARD",
       [](fake::FakeModem& m) { m.replies["AT #CLS=8"] = ""; },
       concat(kResetAndIdentify, {"AT #CLS=8\r"}), kAcknowledged + kModel + mi_hash, 22000},
      {"voice line unanswered", 0, "STANDARD",
       [](fake::FakeModem& m) { m.replies["AT #VLS=0 #VRA=150 #VRN=255"] = ""; },
       concat(kResetAndIdentify, hash_voice), kAcknowledged + kModel + mi_hash, 23000},
      {"# compression unanswered", 0, "140",
       [](fake::FakeModem& m) { m.replies["AT #VSM=140"] = ""; },
       concat(kResetAndIdentify, concat(hash_voice, {"AT #VSM=140\r"})),
       kAcknowledged + kModel + "****  Error #VSM=140\n\r" + mi_hash, 24000},
      {"+ class command unanswered", 2, "STANDARD",
       [](fake::FakeModem& m) { m.replies["AT +FCLASS=8"] = ""; },
       concat(kResetAndIdentify, {"AT +FCLASS=8\r"}), kAcknowledged + kModel + mi_plus, 22000},
      {"+ compression unanswered", 2, "STANDARD",
       [](fake::FakeModem& m) { m.replies["AT +VSM=131"] = ""; },
       concat(kResetAndIdentify, concat(plus_voice, {"AT +VSM=131\r"})),
       kAcknowledged + kModel + "****  Error +VSM=131\n\r" + mi_plus, 24000},
  };
  // setup runs before run(), so its reply overrides and echo switch are in place before the first
  // command is sent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BringUp b(c.speed, 0, c.compression);
    c.setup(b.rig.modem);
    EXPECT_FALSE(b.run());
    EXPECT_EQ(b.rig.command_texts(), c.commands);
    // Console output stops at the failing step. A class, voice or compression failure adds the
    // family's MODEM_INIT line, and a compression failure first names its own command.
    EXPECT_EQ(b.rig.console.out_text, kOpened + settings_line(c.speed) + c.console_after_settings);
    // A time-out comes 15 whole seconds after the last byte (16 s on the 2 s reads).
    EXPECT_EQ(b.elapsed(), c.ends_at_ms);
  }
}

// A name of digits only, or an empty name, gets "COM" in front. Any name with letters is kept as
// written, lower case included. Opening also resets the read time-out from 9 to 2 s.
TEST(ModemPort, ShortNamesGetTheComPrefix) {
  const struct {
    std::string name, opened;
  } cases[] = {
      {"1", "COM1"},    {"12", "COM12"},  {"", "COM"},
      {"COM7", "COM7"}, {"com3", "com3"}, {"MODEM", "MODEM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Rig rig;
    rig.ctx.cfg.device_name = c.name;
    rig.ctx.cfg.compression = "STANDARD";
    rig.ctx.link.read_timeout_s = 9;
    EXPECT_TRUE(open_port(rig.ctx));
    EXPECT_EQ(rig.modem.opened_name, c.opened);
    EXPECT_EQ(rig.ctx.link.port_name, c.opened);
    EXPECT_EQ(rig.ctx.link.read_timeout_s, 2);
    // Later messages show the longer name.
    EXPECT_TRUE(bring_up_modem(rig.ctx));
    // Only the first console line, up to its '\r', is compared, so the rest of the bring-up output
    // does not matter here.
    EXPECT_EQ(rig.console.out_text.substr(0, rig.console.out_text.find('\r') + 1),
              "****  Device " + c.opened + " is opened  ****\n\r");
  }
}

// Even a failed open records the prefixed name, and both the open error and the release message
// use it.
TEST(ModemPort, FailedOpenReportsTheLongerName) {
  fake::Rig rig;
  rig.ctx.cfg.device_name = "1";
  rig.modem.open_fails = true;
  EXPECT_FALSE(open_port(rig.ctx));
  EXPECT_EQ(rig.modem.opened_name, "COM1");
  EXPECT_EQ(rig.console.out_text, "****  Error opening COM1  ****\n\r");
  rig.console.out_text.clear();
  // release_line after a failed open adds its own line with a lower-case "error" and the opposite
  // line-end order "\r\n".
  release_line(rig.ctx);
  EXPECT_EQ(rig.console.out_text,
            "****  Error opening COM1  ****\n\r****  error opening COM1  ****\r\n");
}

}  // namespace
