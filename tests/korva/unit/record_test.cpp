// The recording run: the scan of a finished recording, and whole runs in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "korva/core/voice_buffer.h"
#include "korva/flows/answer_record.h"
#include "korva/run/entry.h"
#include "korva/voice/record_scan.h"
#include "korva/voice/voice_files.h"
#include "tests/support/fake_modem.h"
#include "tests/support/flow_helpers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_run.h"

using namespace korva;

namespace {

using testkit::Params;
using testkit::WorkingDir;

// Built by concatenation: a hex escape would swallow the letters after it.
const std::string D = "\x10";
const std::string E = "\x03";
const std::string kEnd = D + E;

TEST(RecordScan, FindsTheEndAndCleansTheRecording) {
  // clang-format off
  struct Case {
    const char* name;
    std::string received;
    std::string behind;  // older buffer content right after what was received
    bool hash_family;
    std::string kept;
    char event;
  } cases[] = {
      {"hash at once", D + "#tail", "", false, "", '#'},
      {"hash at once, # family", D + "#tail", "", true, "", '#'},
      {"DLE ETX in the data", "ab" + D + E + "cd" + D + "#x", "", false, "ab" + D + "acd", '#'},
      {"DLE ETX right before the event", "ab" + D + E + D + "#", "", true, "ab" + D + "a", '#'},
      {"q stays in the + family", "ab" + D + "qcd" + D + "#", "", false, "ab" + D + "qcd", '#'},
      {"s stays in the + family", "ab" + D + "scd" + D + "#", "", false, "ab" + D + "scd", '#'},
      {"q ends in the # family", "ab" + D + "qcd" + D + "#", "", true, "ab", 'q'},
      {"s ends in the # family", "ab" + D + "scd" + D + "#", "", true, "ab", 's'},
      // A shielded data 0x10 followed by data that looks like an event.
      {"data 0x10 then data #", "ab" + D + D + "#cd" + D + "#", "", false, "ab" + D + D + "#cd",
       '#'},
      {"data 0x10 then data q, # family", "ab" + D + D + "qcd" + D + "s", "", true,
       "ab" + D + D + "qcd", 's'},
      // Data 0x10 then a real event; the trim takes the DLE bytes before it.
      {"DLE DLE DLE #", "ab" + D + D + D + "#cd", "", false, "ab", '#'},
      {"trailing DLE trimmed", "abc" + D + D + D, "", false, "abc", 0},
      {"no end event keeps the limit", std::string(500000, 'x') + std::string(300, 'y'), "",
       false, std::string(500000, 'x'), 0},
      {"no end event, DLE bytes at the limit", std::string(499998, 'x') + D + D + "yyy", "", false,
       std::string(499998, 'x'), 0},
      {"event at the limit", std::string(500000, 'x') + D + "#", "", false,
       std::string(500000, 'x'), '#'},
      {"event past the limit", std::string(500001, 'x') + D + "#", "", false,
       std::string(500000, 'x'), 0},
      // Only the bytes received are scanned, never older content behind them.
      {"stream stopped early", "hello" + D + D + "world", D + "#", false,
       "hello" + D + D + "world", 0},
      {"stream stopped after a DLE", "hello" + D, "#", false, "hello", 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> buffer(kVoiceLimit + 2 * kRecordChunk, 'S');
    const std::string all = c.received + c.behind;
    ASSERT_LE(all.size(), buffer.size());
    std::copy(all.begin(), all.end(), buffer.begin());
    const ScanResult r = scan_recording(buffer.data(), c.received.size(), c.hash_family);
    EXPECT_EQ(r.event, c.event);
    ASSERT_EQ(r.length, static_cast<int>(c.kept.size()));
    EXPECT_TRUE(std::equal(c.kept.begin(), c.kept.end(), buffer.begin()));
  }
}

const std::string kGreeting(1500, 'g');

// One recording run in a directory of its own; the greeting is the exchange file.
struct Recording : fake::WholeRun {
  int run(const std::string& arg, bool with_greeting = true) {
    WorkingDir::write("params_COM7", fake::run_params().text());
    if (with_greeting) WorkingDir::write("korvin_COM7", kGreeting);
    int code = -1;
    within(std::chrono::seconds(60), [&] { code = WholeRun::run({arg}); });
    return code;
  }
  // The commands from the flow's first one (the silence settings) on.
  std::vector<std::string> flow_commands() const {
    const std::vector<std::string> all = rig.command_texts();
    auto first = std::find_if(all.begin(), all.end(), [](const std::string& c) {
      return c.rfind("AT +VSD=128,20", 0) == 0 || c.rfind("AT #VSD=1", 0) == 0;
    });
    return {first, all.end()};
  }
};

const std::string kOkRing = "\r\nOK\r\n\r\nRING\r\n";
const std::string kPlusTone = "AT +VTS=[1060,,120]\r";
const std::string kHashTone = "AT #VTS=[880,0,10]\r";

// The flow's commands from the silence settings to the line release.
// clang-format off
const std::vector<std::string> kPlusAnswer = {
    "AT +VSD=128,20\r", "AT L2\r",
    "AT +FCLASS=0\r", "AT+fclass=8;+VIP;+VLS=1;+vsd=128,0\r", "AT +VSM=131\r",
    "AT +VTX\r", kPlusTone, "AT +vsd=128,35\r",
    "AT +VRX\r", kPlusTone,
    "AT +FCLASS=0\r", "AT H0\r"};
const std::vector<std::string> kHashAnswer = {
    "AT #VSD=1 #VSP=15 #VSS=2\r", "AT L2\r",
    "ATA\r",
    "AT #VTX\r", kHashTone,
    "AT #VRX\r", kHashTone,
    "AT #CLS=0\r", "AT H0\r"};
const std::vector<std::string> kPlusLocal = {
    "AT +VSD=128,20\r", "AT L2\r",
    "AT +VLS=4 ;+VSD=128,0\r", "AT +VSM=131\r",
    "AT +VTX\r", kPlusTone,
    "AT +VLS=6 ;+VSD=128,35 ;+VIT=20\r", "AT +VSM=131\r",
    "AT +VRX\r", kPlusTone,
    "AT +FCLASS=0\r", "AT H0\r"};
const std::vector<std::string> kHashLocal = {
    "AT #VSD=1 #VSP=15 #VSS=2\r", "AT L2\r",
    "AT #VLS=2\r",
    "AT #VTX\r", kHashTone,
    "AT #VLS=3\r",
    "AT #VRX\r", kHashTone,
    "AT #CLS=0\r", "AT H0\r"};
// clang-format on

TEST(RecordRun, RecordsAndStoresTheCaller) {
  const std::string tail(3000, 'z');  // the caller goes on after the end event
  // 'q' and 's' are data in the "+" family; the data DLE ETX becomes DLE 'a'.
  const std::string plus_voice = "ab" + D + D + "cd" + D + E + "ef" + D + "qgh" + D + "sij";
  const std::string plus_kept = "ab" + D + D + "cd" + D + "aef" + D + "qgh" + D + "sij";
  const std::string hash_voice = "ab" + D + D + "#cd" + D + E + "ef";
  const std::string hash_kept = "ab" + D + D + "#cd" + D + "aef";
  // clang-format off
  struct Case {
    const char* name;
    std::string arg;
    std::map<std::string, std::string> replies;
    std::string stream;
    std::vector<std::string> commands;
    std::string end_pair;  // what ends the reception
    std::string kept;
    char event;
  } cases[] = {
      {"+ family answering", "020N-COM7", {{"AT +FCLASS=0", kOkRing}}, plus_voice + D + "#" + tail,
       kPlusAnswer, D + "!", plus_kept, '#'},
      {"# family answering", "010N-COM7", {{"AT L2", kOkRing}, {"ATA", "\r\nVCON\r\n"}},
       hash_voice + D + "s" + tail, kHashAnswer, kEnd, hash_kept, 's'},
      {"+ family local", "021N-COM7", {}, plus_voice + D + "#" + tail, kPlusLocal, D + "!",
       plus_kept, '#'},
      {"# family local", "011N-COM7", {}, hash_voice + D + "q" + tail, kHashLocal, kEnd, hash_kept,
       'q'},
      {"local mode 2", "022N-COM7", {}, plus_voice + D + "#" + tail, kPlusLocal, D + "!",
       plus_kept, '#'},
      {"no end event fills the buffer", "020N-COM7", {{"AT +FCLASS=0", kOkRing}},
       std::string(500100, 'x'), kPlusAnswer, D + "!", std::string(500000, 'x'), 0},
      {"the caller's stream stops", "020N-COM7", {{"AT +FCLASS=0", kOkRing}},
       "hello" + D + D + "world", kPlusAnswer, D + "!", "hello" + D + D + "world", 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recording rec;
    for (const auto& [cmd, reply] : c.replies) rec.rig.modem.replies[cmd] = reply;
    rec.rig.modem.receive_stream = c.stream;
    EXPECT_EQ(rec.run(c.arg), 0);
    EXPECT_EQ(rec.flow_commands(), c.commands);
    ASSERT_FALSE(rec.rig.modem.transmissions.empty());
    EXPECT_EQ(rec.rig.modem.transmissions[0], kGreeting + kEnd);
    const std::string& written = rec.rig.modem.written;
    const size_t rx = written.find("VRX\r");
    ASSERT_NE(rx, std::string::npos);
    EXPECT_EQ(written.substr(rx + 4, 2), c.end_pair);
    const std::string stored = WorkingDir::read("korvin_COM7");
    EXPECT_TRUE(stored == c.kept + kEnd) << "exchange file of " << stored.size() << " bytes";
    EXPECT_TRUE(WorkingDir::exists("korvin2_COM7"));
    const std::string& out = rec.rig.console.out_text;
    if (c.event) {
      EXPECT_NE(out.find(std::string("****  Exit with <DLE>") + c.event + "\r\n"),
                std::string::npos);
    } else {
      EXPECT_EQ(out.find("Exit with"), std::string::npos);
    }
    EXPECT_NE(out.find("****  Vocal message contains " + std::to_string(c.kept.size()) +
                       " characters  ****\n\r"),
              std::string::npos);
  }
}

// Without a greeting file the buffer is empty: the greeting is DLE ETX alone,
// which still ends the transmission before the recording starts.
TEST(RecordRun, MissingGreetingPlaysAnEmptyMessage) {
  Recording rec;
  rec.rig.modem.replies["AT +FCLASS=0"] = kOkRing;
  rec.rig.modem.receive_stream = "hello" + D + "#";
  EXPECT_EQ(rec.run("020N-COM7", false), 0);
  EXPECT_EQ(rec.rig.modem.transmissions, std::vector<std::string>{kEnd});
  EXPECT_EQ(rec.flow_commands(), kPlusAnswer);
  EXPECT_EQ(WorkingDir::read("korvin_COM7"), "hello" + kEnd);
}

TEST(RecordRun, TimeOutAfterTheLineCommandLeavesD) {
  // clang-format off
  struct Case {
    std::string arg;
    std::vector<std::string> commands;
  } cases[] = {
      {"020N-COM7", {"AT +VSD=128,20\r", "AT L2\r", "AT +FCLASS=0\r", "AT H0\r"}},
      {"010N-COM7", {"AT #VSD=1 #VSP=15 #VSS=2\r", "AT L2\r", "AT #CLS=0\r", "AT H0\r"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    Recording rec;
    rec.rig.modem.replies["AT L2"] = "";
    EXPECT_EQ(rec.run(c.arg), 0);
    EXPECT_EQ(WorkingDir::read("korvin_COM7"), "$D$\n");
    EXPECT_TRUE(WorkingDir::exists("korvin2_COM7"));
    EXPECT_EQ(rec.flow_commands(), c.commands);
    EXPECT_TRUE(rec.rig.modem.transmissions.empty()) << "no greeting was played";
  }
}

// Tracing is off while the reply to the end of the reception is awaited; a
// stop inside that wait leaves it off, so the interrupt path's line release
// echoes nothing and skips the pause that tracing adds.
TEST(RecordRun, AStopWhileTheReceptionEndsLeavesTracingOff) {
  const std::string interrupt_line = "\n\r*** KORVA ---> End of KORVA requested from Keyboard\n\r";
  const struct {
    const char* name;
    bool at_reception_end;  // else at the receive command, with tracing still on
    bool release_echoed;
  } cases[] = {
      {"stop while the reception ends", true, false},
      {"stop at the receive command", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recording rec;
    rec.rig.modem.replies["AT +FCLASS=0"] = kOkRing;
    rec.rig.modem.receive_stream = "hello" + D + "#";
    fake::Rig& rig = rec.rig;
    if (c.at_reception_end) {
      rig.modem.on_receive_end = [&rig] { rig.watch.request_stop(); };
    } else {
      rig.modem.hook = [&rig](const std::string& cmd) {
        if (cmd == "AT +VRX") rig.watch.request_stop();
      };
    }
    EXPECT_EQ(rec.run("120N-COM7"), 98);
    const std::string& out = rig.console.out_text;
    const size_t at = out.find(interrupt_line);
    ASSERT_NE(at, std::string::npos);
    const std::string after = out.substr(at + interrupt_line.size());
    if (c.release_echoed) {
      EXPECT_NE(after.find("AT +FCLASS=0\r\r\nOK\r\n"), std::string::npos) << after;
    } else {
      EXPECT_EQ(after, "");
    }
    const std::vector<std::string> commands = rig.command_texts();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands.back(), "AT H0\r");
  }
}

}  // namespace
