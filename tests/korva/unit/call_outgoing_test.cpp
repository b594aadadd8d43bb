// Whole playing runs in-process: call set-up, call progress and the message loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "korva/run/entry.h"
#include "tests/support/fake_modem.h"
#include "tests/support/flow_helpers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_run.h"

using namespace korva;

namespace {

using testkit::Params;
using testkit::WorkingDir;

// One playing run against the fake modem in a directory of its own. The far end
// answers the dial with VCON unless a case says otherwise.
struct Call : fake::WholeRun {
  // run writes these to params_COM7, so a case must change these fields before it calls run.
  Params params = fake::run_params();
  // Keys the far end presses right after transmission N has ended, so that the
  // key wait that follows it reads them.
  std::map<int, std::string> keys_after_tx;

  // Every dial is answered with VCON unless a case overrides the ATD0123 reply. Each transmit
  // command sets the reply the modem gives when that transmission ends.
  Call() {
    rig.modem.replies["ATD0123"] = "\r\nVCON\r\n";
    rig.modem.hook = [this](const std::string& cmd) {
      if (cmd != "AT +VTX" && cmd != "AT #VTX") return;
      // The number of transmissions already recorded is the index of the one about to start. In
      // the first pass the message is transmission 0 and the empty DLE ETX one after it is 1, so
      // keys_after_tx[1] lands in the first key wait.
      const int starting = static_cast<int>(rig.modem.transmissions.size());
      const auto it = keys_after_tx.find(starting);
      // This is set on every transmit command, so a transmission with no keys gets plain OK again
      // instead of the keys of an earlier one.
      rig.modem.end_of_tx_reply = "\r\nOK\r\n" + (it == keys_after_tx.end() ? "" : it->second);
    };
  }
  int run(const std::string& arg, const std::string& number) {
    // plays() looks for this 1000-byte message file, which the console reports as 1002 characters.
    WorkingDir::write("params_COM7", params.text());
    WorkingDir::write("korvin_COM7", std::string(1000, 'v'));
    return WholeRun::run({arg, number});
  }
  // The run leaves its result marker in the message file it read, such as $B$ followed by a
  // newline.
  std::string marker() const { return WorkingDir::read("korvin_COM7"); }
  size_t plays() const {
    return count(rig.console.out_text, "****  Vocal message contains 1002 characters  ****");
  }
  // The commands after bring-up, with their times.
  std::vector<fake::Sent> call_commands() const {
    const auto& all = rig.modem.commands;
    size_t i = 0;
    // This skips everything up to and including the first VLS=0 of either family, then one VSM
    // command if it comes next. With no VLS=0 the result is empty.
    while (i < all.size() && all[i].text.rfind("AT +VLS=0", 0) != 0 &&
           all[i].text.rfind("AT #VLS=0", 0) != 0)
      ++i;
    if (i < all.size()) ++i;
    if (i < all.size() &&
        (all[i].text.rfind("AT +VSM", 0) == 0 || all[i].text.rfind("AT #VSM", 0) == 0))
      ++i;
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(i, all.size())), all.end()};
  }
  std::vector<std::string> call_texts() const {
    std::vector<std::string> out;
    for (const fake::Sent& s : call_commands()) out.push_back(s.text);
    return out;
  }
};

// These are RINGING replies before the answer. Fourteen still connect and play, while fifteen end
// the call as $A$.
std::string ringing(int times) {
  std::string r;
  for (int i = 0; i < times; ++i) r += "\r\nRINGING\r\n";
  return r;
}

// These are the last two commands of a "+" run: the class reset, then the hang-up.
const std::vector<std::string> kPlusRelease = {"AT +FCLASS=0\r", "AT H0\r"};

std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each case sets modem replies and runs a playing call to 0123 or SPEAKER. It checks the marker,
// the completion file, whether the message played, and the time up to the class reset.
TEST(CallOutgoing, CallProgressOutcomes) {
  // clang-format off
  struct Case {
    const char* name;
    std::string number;
    std::map<std::string, std::string> replies;
    std::string marker;
    bool played;
    int min_s;  // from the first call command to the release
  } cases[] = {
      {"busy", "0123", {{"ATD0123", "\r\nBUSY\r\n"}}, "$B$\n", false, 6},
      {"no dialtone", "0123", {{"ATD0123", "\r\nNO DIALTONE\r\n"}}, "$C$\n", false, 6},
      {"no dial tone", "0123", {{"ATD0123", "\r\nNO DIAL TONE\r\n"}}, "$C$\n", false, 6},
      {"blacklisted", "0123", {{"ATD0123", "\r\nBLACKLISTED\r\n"}}, "$E$\n", false, 6},
      {"number blacklisted", "0123", {{"ATD0123", "\r\nNUMBER BLACKLISTED\r\n"}}, "$E$\n", false,
       6},
      {"no answer", "0123", {{"ATD0123", "\r\nNO ANSWER\r\n"}}, "$A$\n", false, 6},
      {"fifteen ringing", "0123", {{"ATD0123", ringing(15) + "\r\nVCON\r\n"}}, "$A$\n", false, 6},
      {"silence", "0123", {{"ATD0123", ""}}, "$D$\n", false, 36},
      {"no OK to AT X3", "0123", {{"AT X3", ""}}, "$D$\n", false, 15},
      {"no OK to AT L3", "SPEAKER", {{"AT L3", ""}}, "$D$\n", false, 15},
      // The line is lost before the call connects: the loop ends at once.
      {"disconnect during call progress", "0123", {{"ATD0123", "\r\n\x10" "b\r\nVCON\r\n"}},
       "$b$\n", false, 6},
      {"connected after fourteen ringing", "0123", {{"ATD0123", ringing(14) + "\r\nVCON\r\n"}},
       "$b$\n", true, 6},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Call call;
    // An empty reply leaves the command unanswered, so the silence case and the no-OK cases end
    // when a wait runs out and give $D$.
    for (const auto& [cmd, reply] : c.replies) call.rig.modem.replies[cmd] = reply;
    EXPECT_EQ(call.run("020N-COM7", c.number), 0);
    EXPECT_EQ(call.marker(), c.marker);
    EXPECT_TRUE(WorkingDir::exists("korvin2_COM7"));
    EXPECT_EQ(call.plays() > 0, c.played);
    const auto cmds = call.call_commands();
    ASSERT_GE(cmds.size(), 3u);
    // The release closes every run, whatever the outcome, so the class reset sits second from the
    // end.
    EXPECT_EQ(cmds[cmds.size() - 2].text, "AT +FCLASS=0\r");
    // This is measured from the first command after bring-up to the class reset. Silence, for
    // instance, must take at least 36 s.
    EXPECT_GE(cmds[cmds.size() - 2].at_ms - cmds.front().at_ms, c.min_s * 1000);
    if (!c.played) {
      // A call that never played sends no transmit command at all.
      EXPECT_EQ(count(call.rig.modem.written, "AT +VTX\r"), 0u);
    }
  }
}

// The number as given reaches the dial command with its control bytes removed, and AT X3 goes
// first unless TONE=YES. 020T dials with ATDT where 020N dials with ATD.
TEST(CallOutgoing, DialCommand) {
  // clang-format off
  struct Case {
    const char* name;
    std::string arg, number, tone;
    std::vector<std::string> commands;  // up to the release
  } cases[] = {
      {"plain", "020N-COM7", "0123", "TONE=NO", {"AT X3\r", "ATD0123\r"}},
      {"TONE=YES dials at once", "020N-COM7", "0123", "TONE=YES", {"ATD0123\r"}},
      {"dial modifier", "020T-COM7", "0123", "TONE=NO", {"AT X3\r", "ATDT0123\r"}},
      {"control bytes dropped", "020N-COM7", "01\r23\n4\x7f" "5\x01", "TONE=NO",
       {"AT X3\r", "ATD012345\r"}},
      {"lower-case speaker is a number", "020N-COM7", "speaker", "TONE=NO",
       {"AT X3\r", "ATDspeaker\r"}},
      {"long number", "020N-COM7", std::string(300, '9'), "TONE=NO",
       {"AT X3\r", "ATD" + std::string(300, '9') + "\r"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Call call;
    call.params.tone = c.tone;
    // The dial command without its CR is the reply key, so "ATD0123\r" becomes "ATD0123".
    std::string dialled = c.commands.back();
    dialled.pop_back();
    call.rig.modem.replies[dialled] = "\r\nBUSY\r\n";
    EXPECT_EQ(call.run(c.arg, c.number), 0);
    EXPECT_EQ(call.marker(), "$B$\n");
    // The busy reply ends the call, so only the dial commands and the release follow bring-up.
    EXPECT_EQ(call.call_texts(), join(c.commands, kPlusRelease));
    // The console shows the number as given.
    EXPECT_NE(
        call.rig.console.out_text.find("****  Calling phone number " + c.number + "  ****\n\r"),
        std::string::npos);
  }
}

// A SPEAKER run plays once and reports $*$. The second transmit command is the empty DLE ETX
// transmission after the message. 020N speaks the "+" family and 010N the "#" one.
TEST(CallOutgoing, SpeakerRunPlaysOnceAndReportsStar) {
  // clang-format off
  struct Case {
    std::string arg;
    std::vector<std::string> commands;
  } cases[] = {
      {"020N-COM7",
       {"AT L3\r", "AT +VLS=4\r", "AT +VTX\r", "AT +VTS=[1060,,120]\r", "AT +VTX\r",
        "AT +FCLASS=0\r", "AT H0\r"}},
      {"010N-COM7",
       {"AT L3\r", "AT #VLS=2\r", "AT #VTX\r", "AT #VTS=[880,0,10]\r", "AT #VTX\r", "AT #CLS=0\r",
        "AT H0\r"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    Call call;
    EXPECT_EQ(call.run(c.arg, "SPEAKER"), 0);
    EXPECT_EQ(call.marker(), "$*$\n");
    EXPECT_EQ(call.plays(), 1u);
    EXPECT_EQ(call.call_texts(), c.commands);
    EXPECT_NE(call.rig.console.out_text.find("****  Playing on the modem SPEAKER  ****\n\r"),
              std::string::npos);
  }
}

// The plays count the passes. With local_rounds 1 and no answer, budgets -1, 0 and 1 give 0, 1 and
// 2 plays, and budget 5 stops at three passes. local_rounds 0 leaves budget 3 to give 4 plays.
TEST(CallOutgoing, MessageLoop) {
  using Events = std::vector<fake::FakeModem::TxEvent>;
  // clang-format off
  struct Case {
    const char* name;
    std::string arg, budget, local_rounds;
    Events during;                        // keys while a message plays
    std::map<int, std::string> after_tx;  // keys in the key wait after transmission N
    size_t plays;
    std::string marker;
  } cases[] = {
      {"budget -1 plays nothing", "020N-COM7", "-1", "1", {}, {}, 0, "$b$\n"},
      {"budget 0 plays once", "020N-COM7", "0", "1", {}, {}, 1, "$b$\n"},
      {"budget 1 plays twice", "020N-COM7", "1", "1", {}, {}, 2, "$b$\n"},
      {"three passes without answer", "020N-COM7", "5", "1", {}, {}, 3, "$b$\n"},
      {"local_rounds 1", "021N-COM7", "5", "1", {}, {}, 1, "$b$\n"},
      {"local_rounds 0 leaves the budget to end it", "021N-COM7", "3", "0", {}, {}, 4, "$b$\n"},
      {"star during the message", "020N-COM7", "5", "1", {{0, 300, keys("*")}}, {}, 1, "$*$\n"},
      {"entry during the message", "020N-COM7", "5", "1", {{0, 300, keys("12*")}}, {}, 1,
       "$12*$\n"},
      {"star in the key wait", "020N-COM7", "5", "1", {}, {{1, keys("*")}}, 1, "$*$\n"},
      {"entry in the key wait", "020N-COM7", "5", "1", {}, {{1, keys("34*")}}, 1, "$34*$\n"},
      // Unconfirmed digits from the message are the entry.
      {"digits during the message then silence", "020N-COM7", "5", "1", {{0, 300, keys("12")}},
       {}, 1, "$12$\n"},
      // The same digits in the key wait count as no answer.
      {"digits in the key wait then silence", "020N-COM7", "5", "1", {}, {{1, keys("12")}}, 3,
       "$b$\n"},
      {"digits wiped during the message then silence", "020N-COM7", "5", "1",
       {{0, 300, keys("1#")}}, {}, 3, "$b$\n"},
      // Passes 1 and 2 unanswered, '#' in pass 3 (transmission 4) sets the rounds back to 3.
      {"hash during the message resets the rounds", "020N-COM7", "9", "1", {{4, 300, keys("#")}},
       {}, 6, "$b$\n"},
      // '#' in the key wait of pass 2 (after transmission 3) replays without that reset.
      {"hash in the key wait keeps the rounds", "020N-COM7", "9", "1", {}, {{3, keys("#")}}, 4,
       "$b$\n"},
      {"a replay consumes the budget", "020N-COM7", "1", "1", {{0, 300, keys("#")}}, {}, 2,
       "$b$\n"},
      {"disconnect during the message", "020N-COM7", "5", "1", {{0, 300, keys("b")}}, {}, 1,
       "$b$\n"},
      {"disconnect in the key wait", "020N-COM7", "5", "1", {}, {{1, keys("d")}}, 1, "$b$\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Call call;
    call.params.play_budget = c.budget;
    call.params.local_rounds = c.local_rounds;
    // Each event is {transmission, message bytes sent before it, bytes}, so {0, 300, keys("*")}
    // presses star after 300 bytes of the first message.
    call.rig.modem.tx_events = c.during;
    // The transmit hook that the constructor installs reads these, and the indices count both
    // transmissions of each pass.
    call.keys_after_tx = c.after_tx;
    EXPECT_EQ(call.run(c.arg, "0123"), 0);
    EXPECT_EQ(call.plays(), c.plays);
    EXPECT_EQ(call.marker(), c.marker);
    // The completion file is created whatever the marker.
    EXPECT_TRUE(WorkingDir::exists("korvin2_COM7"));
  }
}

}  // namespace
