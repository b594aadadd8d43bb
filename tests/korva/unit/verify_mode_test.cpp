// What an entry leads to: read-back, security code, follow-up messages, marker.
#include "korva/verify/verify_mode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "korva/run/entry.h"
#include "tests/support/fake_modem.h"
#include "tests/support/flow_helpers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_run.h"

using namespace korva;

namespace {

using Events = std::vector<fake::FakeModem::TxEvent>;

// The two-byte terminator that every expected transmission and loaded buffer ends with; it is
// appended after the prompt bodies and after a follow-up file's bytes.
const std::string kEnd = "\x10\x03";
// The tone command as the code writes it to the modem; AnswerToTheReadBack counts how often it
// appears, expecting one when the read-back is answered while it plays and two when the key wait
// after it is reached.
const std::string kTone = "AT +VTS=[1060,,120]\r";

// Prompt words and the sample each prompt file is made of.
const std::map<std::string, char> kPromptTags = {
    {"verif1", 'V'}, {"verif2", 'W'}, {"zero", '0'}, {"one", '1'}, {"two", '2'},
    {"three", '3'},  {"four", '4'},   {"five", '5'}, {"six", '6'}, {"seven", '7'},
    {"eight", '8'},  {"nine", '9'},   {"star", 'S'}};

// The played part of a prompt: 60 samples; the file adds a 2-byte trailer.
std::string prompt_body(const std::string& word) { return std::string(60, kPromptTags.at(word)); }

// Writes one file per prompt word, named prefix plus word and holding 60 tag samples and a "TT"
// trailer, skipping any word in `missing`; with the default empty list all 13 prompts exist.
void write_prompts(const std::string& prefix, const std::vector<std::string>& missing = {}) {
  for (const auto& [word, tag] : kPromptTags)
    if (std::find(missing.begin(), missing.end(), word) == missing.end())
      TempDir::write(prefix + word, prompt_body(word) + "TT");
}

// An entry handed to verify mode in the middle of a call: the "+" family, no
// security code, verify mode on.
struct Verify {
  // Declared before `rig`, so it is constructed first and destroyed last, because members are
  // built in declaration order.
  TempDir dir;
  fake::Rig rig;
  // Bound to `rig.ctx`; this works only because `rig` is declared above, so it already exists when
  // this reference is initialised.
  RunContext& ctx = rig.ctx;
  std::map<int, std::string> keys_after_tx;  // keys read by the key wait after transmission N

  // Sets the state every test starts from; individual tests then override the config flags for the
  // path they check.
  Verify() {
    rig.ready("+");
    ctx.cfg.code_required = false;
    ctx.cfg.verify_enabled = true;
    // Each "AT +VTX" looks up `keys_after_tx` by the number of transmissions recorded when the
    // command arrives, and sets the end-of-transmission reply to "OK" plus any keys found for that
    // count.
    rig.modem.hook = [this](const std::string& cmd) {
      if (cmd != "AT +VTX") return;
      const auto it = keys_after_tx.find(static_cast<int>(rig.modem.transmissions.size()));
      // The reply is rewritten on every "AT +VTX", so keys registered for one count never reach a
      // later transmission.
      rig.modem.end_of_tx_reply = "\r\nOK\r\n" + (it == keys_after_tx.end() ? "" : it->second);
    };
  }
  // Fills the call's entry and its confirmed flag the way the key loop would, then calls
  // `handle_entry`; `loop_ended` is passed straight through.
  EntryOutcome handle(const std::string& entry, bool confirmed, bool loop_ended = false) {
    ctx.call.dtmf_entry = entry;
    ctx.call.entry_confirmed = confirmed;
    return handle_entry(ctx, loop_ended);
  }
  // Only the first `voice_length` bytes of the buffer count as the loaded message; bytes past it
  // are left over from earlier loads.
  std::string buffer() const {
    const auto& v = ctx.voice;
    return std::string(v.voice_buffer.begin(), v.voice_buffer.begin() + v.voice_length);
  }
};

// The read-back is one transmission: verif1, one prompt per key in entry order, then verif2 and
// kEnd, without the files' "TT" trailers. For example, "905*" plays verif1, nine, zero, five, star
// and verif2; a missing prompt is left out and reported on the error console.
TEST(VerifyMode, ReadsTheEntryBack) {
  // clang-format off
  struct Case {
    const char* name;
    std::string prefix, entry;
    std::vector<std::string> missing;
    std::vector<std::string> played_words;
  } cases[] = {
      {"12*", "", "12*", {}, {"verif1", "one", "two", "star", "verif2"}},
      {"prompts behind a prefix", "p/", "905*", {}, {"verif1", "nine", "zero", "five", "star",
                                                     "verif2"}},
      {"a missing prompt", "", "12*", {"two"}, {"verif1", "one", "star", "verif2"}},
      {"every prompt missing", "", "1*", {"verif1", "one", "star", "verif2"}, {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Verify v;
    // With a prefix such as "p/", prompt names become paths inside that directory, so the
    // directory must exist before the files are written.
    if (!c.prefix.empty()) std::filesystem::create_directory(c.prefix);
    write_prompts(c.prefix, c.missing);
    v.ctx.cfg.prompt_prefix = c.prefix;
    const EntryOutcome outcome = v.handle(c.entry, 1);

    std::string played;
    for (const std::string& word : c.played_words) played += prompt_body(word);
    // `at(0)` fails the case if nothing was transmitted; when every prompt is missing, the one
    // transmission holds just the terminator.
    EXPECT_EQ(v.rig.modem.transmissions.at(0), played + kEnd);
    std::string lines = "****  Entering Verify Mode  ****\n\r";
    // Every key of the entry, the star included, gets its own "Processing DTMF" line after the
    // mode line.
    for (char key : c.entry) lines += std::string("****  Processing DTMF ---> ") + key + " \n\r";
    EXPECT_NE(v.rig.console.out_text.find(lines), std::string::npos) << v.rig.console.out_text;
    std::string errors;
    for (const std::string& word : c.missing)
      errors += "****  Cannot open verif file " + c.prefix + word + "  ****\n\r";
    // The error text is compared exactly, so `missing` is listed in play order; for example,
    // "every prompt missing" gives verif1, one, star, verif2.
    EXPECT_EQ(v.rig.console.err_text, errors);
    // Nobody answered the read-back: the message again, with the entry kept.
    EXPECT_TRUE(outcome.replay);
    EXPECT_EQ(v.ctx.call.dtmf_entry, c.entry);
  }
}

// Only a '*' among the keys confirms, whether it comes during the read-back or in the key wait
// after it; '#', digits alone, a disconnect or a time-out give a replay. Only a disconnect ("b"
// during play) sets the hang-up flag.
TEST(VerifyMode, AnswerToTheReadBack) {
  // clang-format off
  struct Case {
    const char* name;
    Events during;                        // keys while the read-back plays
    std::map<int, std::string> after_tx;  // keys in the key wait after it
    bool replay;
    size_t tones;
    bool hangup;
  } cases[] = {
      {"star during the read-back", {{0, 100, keys("*")}}, {}, false, 1, 0},
      {"other digits and star during it", {{0, 100, keys("98*")}}, {}, false, 1, 0},
      {"hash during it", {{0, 100, keys("#")}}, {}, true, 1, 0},
      {"digits without star during it", {{0, 100, keys("98")}}, {}, true, 1, 0},
      {"disconnect during it", {{0, 100, keys("b")}}, {}, true, 1, 1},
      {"star after it", {}, {{1, keys("*")}}, false, 2, 0},
      {"other digits and star after it", {}, {{1, keys("45*")}}, false, 2, 0},
      {"hash after it", {}, {{1, keys("#")}}, true, 2, 0},
      {"time-out after it", {}, {}, true, 2, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Verify v;
    write_prompts("");
    // Each event feeds its keys while transmission 0, the read-back, is playing.
    v.rig.modem.tx_events = c.during;
    v.keys_after_tx = c.after_tx;
    const EntryOutcome outcome = v.handle("12*", 1);
    EXPECT_EQ(outcome.replay, c.replay);
    // The entry that goes on is always the one read back.
    if (!c.replay) {
      // The marker is the entry that was read back, framed as "$…$\n", not the keys that answered
      // it; "98*" still yields "$12*$\n".
      EXPECT_EQ(outcome.marker, "$12*$\n");
    }
    // Neither confirming nor replaying changes the stored entry.
    EXPECT_EQ(v.ctx.call.dtmf_entry, "12*");
    EXPECT_EQ(count(v.rig.modem.written, kTone), c.tones);
    EXPECT_EQ(v.ctx.link.hangup_detected, c.hangup);
  }
}

// A lone "#" replays, while unconfirmed and empty entries go straight to a marker; in none of
// these cases is anything written to the modem.
TEST(VerifyMode, EntriesThatSkipTheReadBack) {
  // clang-format off
  struct Case {
    const char* name;
    std::string entry;
    bool confirmed;
    bool replay;
    std::string marker;
  } cases[] = {
      {"hash replays", "#", 0, true, ""},
      {"unconfirmed entry is reported", "12", 0, false, "$12$\n"},
      {"empty entry", "", 0, false, "$$\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Verify v;
    write_prompts("");
    const EntryOutcome outcome = v.handle(c.entry, c.confirmed);
    EXPECT_EQ(outcome.replay, c.replay);
    EXPECT_EQ(outcome.marker, c.marker);
    EXPECT_TRUE(v.rig.modem.written.empty()) << "nothing is played";
  }
}

// With verify mode off and a code required, only an entry equal to the code replays, and it prints
// the OK line with no marker. Every other entry, the loop's own "b" included, prints the entry in
// the invalid line and yields the "$G$\n" marker.
TEST(VerifyMode, SecurityCode) {
  // clang-format off
  struct Case {
    const char* name;
    std::string entry;
    bool confirmed;
    bool loop_ended;
    bool replay;
    std::string line;
  } cases[] = {
      {"right", "12*", 1, false, true, "****  The Security Code is OK  ****\n\r"},
      {"wrong", "13*", 1, false, false,
       "****  The Security Code 13* is Invalid Disconnected  ****\n\r"},
      {"digits without the star", "12", 0, false, false,
       "****  The Security Code 12 is Invalid Disconnected  ****\n\r"},
      {"no answer", "b", 0, true, false,
       "****  The Security Code b is Invalid Disconnected  ****\n\r"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Verify v;
    v.ctx.cfg.verify_enabled = false;
    v.ctx.cfg.code_required = true;
    v.ctx.cfg.security_code = "12*";
    const EntryOutcome outcome = v.handle(c.entry, c.confirmed, c.loop_ended);
    EXPECT_EQ(outcome.replay, c.replay);
    EXPECT_EQ(outcome.marker, c.replay ? "" : "$G$\n");
    EXPECT_EQ(v.rig.console.out_text, c.line);
    // The code stays pending exactly when the code check failed.
    EXPECT_EQ(v.ctx.code_pending(), !c.replay);
  }
}

// The follow-up file is "korvin_COM7_" plus the entry with only a final '*' removed. So "12*" and
// the unconfirmed "12" both look up "korvin_COM7_12", and "*" looks up the bare "korvin_COM7_". A
// file that is found is loaded and replayed; without one, the entry becomes the marker.
TEST(VerifyMode, FollowUpMessages) {
  // clang-format off
  struct Case {
    const char* name;
    std::string entry;
    bool confirmed;
    bool loop_ended;
    std::vector<std::string> suffixes;  // follow-up files present
    bool replay;
    std::string loaded_suffix;  // when replayed
    std::string marker;         // otherwise
  } cases[] = {
      {"found", "12*", 1, false, {"12"}, true, "12", ""},
      {"missing", "12*", 1, false, {}, false, "", "$12*$\n"},
      // Only a final '*' is dropped from the entry.
      {"unconfirmed entry keeps its last digit", "12", 0, false, {"12", "1"}, true, "12", ""},
      {"unconfirmed entry without its file", "12", 0, false, {"1"}, false, "", "$12$\n"},
      {"lone star looks up the bare name", "*", 1, false, {""}, true, "", ""},
      // The loop's own "b" has no follow-up.
      {"no answer", "b", 0, true, {"b", ""}, false, "", "$b$\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Verify v;
    v.ctx.cfg.verify_enabled = false;
    v.ctx.cfg.entry_messages = true;
    // The content names the suffix, so `buffer()` shows which file was loaded.
    for (const std::string& s : c.suffixes) TempDir::write("korvin_COM7_" + s, "follow-up " + s);
    const EntryOutcome outcome = v.handle(c.entry, c.confirmed, c.loop_ended);
    EXPECT_EQ(outcome.replay, c.replay);
    if (c.replay) {
      EXPECT_EQ(v.ctx.voice.message_suffix, c.loaded_suffix);
      // The loaded buffer is the file's bytes followed by the terminator.
      EXPECT_EQ(v.buffer(), "follow-up " + c.loaded_suffix + kEnd);
    } else {
      EXPECT_EQ(outcome.marker, c.marker);
    }
    if (c.loop_ended) {
      // When the loop has ended, no suffix is set, so no follow-up for "b" under either name is
      // loaded.
      EXPECT_EQ(v.ctx.voice.message_suffix, std::nullopt);
    }
  }
}

// Whole playing runs whose entries go through verify mode.
TEST(VerifyMode, WholeRuns) {
  // `played` takes the first sample of each transmission longer than two bytes: 'v' for
  // korvin_COM7, 'c' for code_COM7, 'V' for verif1, and each follow-up file's own fill. For
  // example, "two follow-ups in turn" gives "vgh": 123* loads the 'g' file, 4* loads the 'h' file,
  // and the final * finds no bare file and ends with "$*$\n".
  struct Case {
    const char* name;
    Params params;
    std::map<std::string, std::string> files;
    Events during;
    std::string marker;
    std::string played;  // the first sample of every transmission that carried voice
    size_t read_backs;
  };
  Params follow_ups;
  follow_ups.entry_messages = "-IF=YES";
  Params code;
  code.code = "12*";
  // A copy of `follow_ups` with budget "-1"; in its case no transmission carries voice, so
  // `played` is empty.
  Params no_play = follow_ups;
  no_play.budget = "-1";
  Params verified;
  verified.verify = "YES";
  Params code_verified = code;
  code_verified.verify = "YES";
  code_verified.budget = "0";
  // Neither fill appears in any expected `played` string, so no case may play these "b"
  // follow-ups.
  const std::string b_message = std::string(500, 'B'), bare_message = std::string(500, 'E');
  // clang-format off
  const Case cases[] = {
      {"follow-up found and played", follow_ups, {{"korvin_COM7_12", std::string(500, 'f')}},
       {{0, 300, keys("12*")}, {1, 300, keys("*")}}, "$*$\n", "vf", 0},
      {"follow-up missing", follow_ups, {}, {{0, 300, keys("12*")}}, "$12*$\n", "v", 0},
      {"two follow-ups in turn", follow_ups,
       {{"korvin_COM7_123", std::string(500, 'g')}, {"korvin_COM7_4", std::string(500, 'h')}},
       {{0, 300, keys("123*")}, {1, 300, keys("4*")}, {2, 300, keys("*")}}, "$*$\n", "vgh", 0},
      {"right code, then the exchange file", code, {{"code_COM7", std::string(1000, 'c')}},
       {{0, 300, keys("12*")}, {1, 300, keys("*")}}, "$*$\n", "cv", 0},
      {"wrong code", code, {{"code_COM7", std::string(1000, 'c')}}, {{0, 300, keys("13*")}},
       "$G$\n", "c", 0},
      {"no answer while a code is required", code, {{"code_COM7", std::string(1000, 'c')}}, {},
       "$G$\n", "ccc", 0},
      // Follow-up files for "b" under either suffix rule: the loop's own "b" must
      // still end the run.
      {"no answer beside follow-ups for b", follow_ups,
       {{"korvin_COM7_b", b_message}, {"korvin_COM7_", bare_message}}, {}, "$b$\n", "vvv", 0},
      {"hang-up beside follow-ups for b", follow_ups,
       {{"korvin_COM7_b", b_message}, {"korvin_COM7_", bare_message}},
       {{0, 300, keys("b")}}, "$b$\n", "v", 0},
      {"no play beside follow-ups for b", no_play,
       {{"korvin_COM7_b", b_message}, {"korvin_COM7_", bare_message}}, {}, "$b$\n", "", 0},
      // A hang-up during the read-back leaves the entry unconfirmed; the loop ends.
      {"hang-up during the read-back", verified, {}, {{0, 300, keys("12*")}, {1, 100, keys("b")}},
       "$b$\n", "vV", 1},
      // The code is confirmed by the read-back, then the budget ends the loop:
      // its "b" was never keyed and is not read back.
      {"budget spent after a confirmed read-back", code_verified,
       {{"code_COM7", std::string(1000, 'c')}}, {{0, 300, keys("12*")}, {1, 100, keys("*")}},
       "$b$\n", "cV", 1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::WholeRun whole;
    fake::Rig& rig = whole.rig;
    // The run dials "0123", passed as its second argument below, and this reply answers that dial.
    rig.modem.replies["ATD0123"] = "\r\nVCON\r\n";
    rig.modem.tx_events = c.during;
    TempDir::write("params_COM7", c.params.text());
    TempDir::write("korvin_COM7", std::string(1000, 'v'));
    for (const auto& [name, bytes] : c.files) TempDir::write(name, bytes);
    write_prompts("");
    // Starts at -1, so a run that never returns cannot pass the exit-code check.
    int code_seen = -1;
    within(std::chrono::seconds(30), [&] { code_seen = whole.run({"020N-COM7", "0123"}); });
    EXPECT_EQ(code_seen, 0);
    EXPECT_EQ(TempDir::read("korvin_COM7"), c.marker);
    EXPECT_TRUE(TempDir::exists("korvin2_COM7"));
    std::string played;
    for (const std::string& tx : rig.modem.transmissions)
      if (tx.size() > 2) played.push_back(tx[0]);
    EXPECT_EQ(played, c.played);
    // Counts how many read-backs started, since each one prints the verify-mode line once.
    EXPECT_EQ(count(rig.console.out_text, "Entering Verify Mode"), c.read_backs);
  }
}

}  // namespace
