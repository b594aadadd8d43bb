// The small pieces: markers, modem.conf, options, alert checks, alert states,
// outcomes, base64.
#include <gtest/gtest.h>

#include <filesystem>

#include "korva-dispatch/alert/alert_request.h"
#include "korva-dispatch/alert/alert_state.h"
#include "korva-dispatch/alert/key_action.h"
#include "korva-dispatch/base/base64.h"
#include "korva-dispatch/base/iso_time.h"
#include "korva-dispatch/alert/marker.h"
#include "korva-dispatch/config/modem_conf.h"
#include "korva-dispatch/commands/options.h"
#include "korva-dispatch/base/outcome.h"
#include "korva-dispatch/worker/finished_call.h"
#include "korva-dispatch/worker/rotation.h"
#include "tests/support/dispatch_harness.h"

namespace {

using namespace dispatch;
using dispatch_test::TempDir;
using dispatch_test::write_file;

// Each case gives the whole text of the exchange file, the marker marker_from_exchange should read
// from it, and whether marker_acknowledges accepts that marker. A marker is read only when the
// text is a single $-delimited entry closed by a line feed. A missing line feed, a missing closing
// $, empty text, other content or two entries all give none. Only entries whose last character
// before the closing $ is a star acknowledge, so "$12*$" does and "$12$" or "$12#$" does not.
TEST(Marker, WhatTheExchangeFileHolds) {
  struct Case {
    std::string file;
    std::optional<std::string> marker;
    bool acknowledges;
  };
  const Case cases[] = {
      {"$*$\n", "$*$", true},
      {"$12*$\n", "$12*$", true},
      {"$#*$\n", "$#*$", true},
      {"$A$\n", "$A$", false},
      {"$B$\n", "$B$", false},
      {"$C$\n", "$C$", false},
      {"$D$\n", "$D$", false},
      {"$E$\n", "$E$", false},
      {"$G$\n", "$G$", false},
      {"$b$\n", "$b$", false},
      {"$12$\n", "$12$", false},  // keyed, not closed with the star
      {"$12#$\n", "$12#$", false},
      {"$$\n", "$$", false},         // an empty entry
      {"$*$", std::nullopt, false},  // no line feed: not a finished marker
      {"$*\n", std::nullopt, false},
      {"", std::nullopt, false},
      {"\x10\x03 voice", std::nullopt, false},  // still the message
      {"$1*$\n$2*$\n", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto marker = marker_from_exchange(c.file);
    EXPECT_EQ(marker, c.marker);
    // The && makes a missing marker count as not acknowledging, which is why every nullopt case
    // expects false.
    EXPECT_EQ(marker && marker_acknowledges(*marker), c.acknowledges);
  }
}

// The file mixes a # comment line, a blank line and padded keys and values, and "  device =  COM7
// " must come back as "COM7". argument_string joins prefix and device with nothing between them:
// "020N-" + "COM7" gives "020N-COM7". rate stays text, while line_check is read as a whole number
// of seconds.
TEST(ModemConf, ReadsItsKeys) {
  TempDir dir;
  write_file(dir.at("modem.conf"),
             "# line one\n  device =  COM7 \nprefix = 020N-\ncoding = alaw\n\nrate = 8000\n"
             "line_check = 300\n");
  const auto conf = read_modem_conf(dir.path());
  ASSERT_TRUE(conf) << conf.error();
  const ModemConf& m = *conf;
  EXPECT_EQ(m.device, "COM7");
  EXPECT_EQ(m.argument_string(), "020N-COM7");
  EXPECT_EQ(m.coding, "alaw");
  EXPECT_EQ(m.rate, "8000");
  EXPECT_EQ(m.line_check_s, 300);
  EXPECT_EQ(m.dir, dir.path());
}

// Successive rests of COM1 with no good end between them double the back-off: 1000, 2000, 4000,
// then 5000 where doubling would give 8000, the same value as the third constructor argument. A
// rest taken at 0 keeps COM1 unusable at 999 and lets it back at 1000, while COM2 stays usable
// throughout.
TEST(Rotation, AFailedCheckRestsAtOnceWithTheSameBackOff) {
  Rotation r(3, 1000, 5000);
  EXPECT_EQ(r.rest("COM1", 0), 1000);
  EXPECT_FALSE(r.usable("COM1", 999));
  EXPECT_TRUE(r.usable("COM2", 0));
  EXPECT_TRUE(r.back("COM1", 1000));
  EXPECT_EQ(r.rest("COM1", 1000), 2000);
  EXPECT_EQ(r.rest("COM1", 3000), 4000);
  EXPECT_EQ(r.rest("COM1", 7000), 5000);
  // A good end starts the back-off over.
  EXPECT_EQ(r.ended("COM1", false, 12000), std::nullopt);
  EXPECT_EQ(r.rest("COM1", 12000), 1000);
}

TEST(ModemConf, ARelativeFolderIsMadeAbsolute) {
  TempDir dir;
  std::filesystem::create_directory(dir.at("COM7"));
  write_file(dir.at("COM7/modem.conf"), "device = COM7\nprefix = 020N-\n");
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const auto conf = read_modem_conf("COM7/");
  // The working directory is put back before the ASSERT below, since a failing ASSERT_TRUE returns
  // from the test and would leave the process inside the temporary folder.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(conf) << conf.error();
  // The trailing slash of "COM7/" does not show in the result: dir compares equal to the plain
  // absolute folder path.
  EXPECT_EQ(conf->dir, dir.at("COM7"));
}

// Each text must be refused with an error containing the given reason. The cases cover a missing
// device, a device given as a path ("../x"), a prefix not ending in '-', a missing prefix, an
// unknown key, and a line without '='. They also cover line_check values that are negative, carry
// a unit, or are 86401. Errors bound to a line name modem.conf and the line counted from 1.
TEST(ModemConf, RefusesWhatWouldMisdirectKorva) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"prefix = 020N-\n", "'device'"},
      {"device = ../x\nprefix = 020N-\n", "'device'"},
      {"device = COM7\nprefix = 020N\n", "'prefix'"},
      {"device = COM7\n", "'prefix'"},
      {"device = COM7\nprefix = 020N-\nspeed = 3\n", "modem.conf:3: unknown key 'speed'"},
      {"device COM7\n", "modem.conf:1: expected key = value"},
      {"device = COM7\nprefix = 020N-\nline_check = -5\n", "modem.conf:3: 'line_check'"},
      {"device = COM7\nprefix = 020N-\nline_check = 5m\n", "modem.conf:3: 'line_check'"},
      {"device = COM7\nprefix = 020N-\nline_check = 86401\n", "modem.conf:3: 'line_check'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    write_file(dir.at("modem.conf"), c.text);
    const auto conf = read_modem_conf(dir.path());
    ASSERT_FALSE(conf);
    EXPECT_NE(conf.error().find(c.reason), std::string::npos) << conf.error();
  }
  // A folder without modem.conf gives exactly "cannot read " followed by the full path of the file
  // it looked for.
  TempDir empty;
  const auto missing = read_modem_conf(empty.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot read " + empty.at("modem.conf"));
}

// The first list in spec names options that take a value, the second names flags. Values of a
// repeated option are kept in order whichever form is used, "--call 1" or "--call=2". A bare word
// such as "7" becomes positional, and last returns the final value given.
TEST(Options, ValuesFlagsAndMistakes) {
  const OptionSpec spec{{"call", "db"}, {"json"}};
  auto parsed = parse_args({"--call", "1", "--call=2", "--json", "7", "--db", "sqlite:x"}, spec);
  ASSERT_TRUE(std::holds_alternative<ParsedArgs>(parsed));
  const ParsedArgs& p = std::get<ParsedArgs>(parsed);
  EXPECT_EQ(p.values.at("call"), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(p.has("json"));
  EXPECT_EQ(p.positional, std::vector<std::string>{"7"});
  EXPECT_EQ(p.last("db"), "sqlite:x");
  // An option that takes a value may not be the final argument, and a flag may not be given one
  // through '='.
  EXPECT_EQ(std::get<std::string>(parse_args({"--call"}, spec)), "option '--call' needs a value");
  EXPECT_EQ(std::get<std::string>(parse_args({"--rounds", "2"}, spec)),
            "unknown option '--rounds'");
  EXPECT_EQ(std::get<std::string>(parse_args({"--json=1"}, spec)),
            "option '--json' takes no value");
  // After "--" nothing is read as an option, so "-5" is positional. "--db=" sets an empty value
  // rather than counting as missing.
  EXPECT_EQ(std::get<ParsedArgs>(parse_args({"--db=", "--", "-5"}, spec)).positional,
            std::vector<std::string>{"-5"});
  EXPECT_EQ(std::get<ParsedArgs>(parse_args({"--db=", "x"}, spec)).last("db"), "");
  // "-h" asks for help even next to an unknown option: the result is ParsedArgs with "help" set,
  // not the error for "--junk". Any other single-dash word is unknown.
  EXPECT_TRUE(std::get<ParsedArgs>(parse_args({"--junk", "-h"}, spec)).has("help"));
  EXPECT_EQ(std::get<std::string>(parse_args({"-x"}, spec)), "unknown option '-x'");
  // parse_count takes only plain decimal text inside the given bounds. These all give nullopt: -1
  // under the minimum 0, 101 over the maximum 100, "1e3" though 1000 would fit, and twenty digits
  // too large for an integer.
  EXPECT_EQ(parse_count("30", 0, 100), 30);
  EXPECT_EQ(parse_count("-1", 0, 100), std::nullopt);
  EXPECT_EQ(parse_count("1e3", 0, 10000), std::nullopt);
  EXPECT_EQ(parse_count("101", 0, 100), std::nullopt);
  EXPECT_EQ(parse_count("99999999999999999999", 0, 100), std::nullopt);
}

// good() builds a fresh valid alert for each case, so each change is the only thing wrong with it.
// "+4930,,12" shows that a leading plus and commas pass as a telephone number. The cases refuse an
// empty call list; a number with letters, with ';', empty, or 41 digits long; a message given
// together with say, or neither given; an empty say; zero rounds; and a negative gap.
TEST(AlertRequest, RefusesWhatCannotBeCalled) {
  const auto good = [] {
    NewAlert a;
    a.calls = {"0123456", "+4930,,12"};
    a.say = "disk full";
    return a;
  };
  EXPECT_TRUE(check_alert(good()));
  struct Case {
    std::function<void(NewAlert&)> change;
    const char* reason;
  };
  const Case cases[] = {
      {[](NewAlert& a) { a.calls.clear(); }, "no number"},
      {[](NewAlert& a) { a.calls = {"SPEAKER"}; }, "not a telephone number"},
      {[](NewAlert& a) { a.calls = {"12;ATZ"}; }, "not a telephone number"},
      {[](NewAlert& a) { a.calls = {""}; }, "not a telephone number"},
      {[](NewAlert& a) { a.calls = {std::string(41, '1')}; }, "not a telephone number"},
      {[](NewAlert& a) { a.message = "x"; }, "either"},
      {[](NewAlert& a) { a.say.reset(); }, "either"},
      {[](NewAlert& a) { a.say = ""; }, "empty"},
      {[](NewAlert& a) { a.rounds = 0; }, "rounds"},
      {[](NewAlert& a) { a.gap_s = -1; }, "gap"},
  };
  for (const Case& c : cases) {
    NewAlert a = good();
    c.change(a);
    const auto checked = check_alert(a);
    ASSERT_FALSE(checked) << c.reason;
    EXPECT_NE(checked.error().find(c.reason), std::string::npos) << checked.error();
  }
}

// state_text and state_from_text are inverses over all five states.
TEST(AlertState, EachStateHasOneTextBothWays) {
  const std::pair<AlertState, std::string_view> cases[] = {
      {AlertState::queued, "queued"},
      {AlertState::calling, "calling"},
      {AlertState::acknowledged, "acknowledged"},
      {AlertState::exhausted, "exhausted"},
      {AlertState::cancelled, "cancelled"},
  };
  for (const auto& [state, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(state_text(state), text);
    EXPECT_EQ(state_from_text(text), state);
  }
}

// The record of a finished call is made once from what the run left and
// what the worker knows; the far end's entry may pass the alert on.
TEST(FinishedCall, OneRecordFromWhatTheRunLeftAndWhatTheWorkerKnows) {
  using Kind = KeyAction::Kind;
  // Entry "2" maps to next and entry "3" to silence with 30, so the markers "$2*$" and "$3*$"
  // below are resolved through this map.
  const std::string keys = keys_to_json({{"2", {Kind::next, 0}}, {"3", {Kind::silence, 30}}});
  struct Case {
    const char* what;
    std::optional<RunLeft> run;
    std::string ended_by, trouble;
    bool acknowledged, next_at_once;
    std::optional<std::string> recorded_ended_by, recorded_trouble;
    CallOutcome outcome;
    Kind action;
  };
  const std::string not_started = "KORVA could not be started (exit 127)";
  const Case cases[] = {
      {"star", RunLeft{0, "$*$"}, "", "", true, false, {}, {}, CallOutcome::acknowledged,
       Kind::acknowledge},
      {"star after an exit code", RunLeft{1, "$*$"}, "", "", false, false, {}, {},
       CallOutcome::not_acknowledged, Kind::acknowledge},
      {"passed on", RunLeft{0, "$2*$"}, "ran too long", "", false, true,
       "passed on by the far end ($2*$)", {}, CallOutcome::not_acknowledged, Kind::next},
      {"silence", RunLeft{0, "$3*$"}, "", "", true, false, {}, {}, CallOutcome::acknowledged,
       Kind::silence},
      {"ended by the worker", RunLeft{143, std::nullopt}, "ran too long", "", false, false,
       "ran too long", {}, CallOutcome::failed, Kind::acknowledge},
      {"never started", RunLeft{127, std::nullopt}, "", "", false, false, {}, not_started,
       CallOutcome::line_trouble, Kind::acknowledge},
      {"not prepared", std::nullopt, "", "cannot write M", false, false, {}, "cannot write M",
       CallOutcome::line_trouble, Kind::acknowledge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The end time 1000 and the retry 5000 pass through unchanged in every case. A star counts
    // only with exit code 0, so "$*$" after exit 1 is not acknowledged. "$2*$" resolves to next,
    // sets next_at_once and replaces the worker's "ran too long" with the far end's text. With no
    // marker, exit 143 plus a worker reason gives failed, while exit 127 or no run at all gives
    // line_trouble with the trouble recorded. An empty ended_by or trouble is recorded as none.
    const FinishedCall done = finished_call({1000, c.run, keys, c.ended_by, c.trouble, 5000});
    EXPECT_EQ(done.end.end_ms, 1000);
    EXPECT_EQ(done.end.acknowledged, c.acknowledged);
    EXPECT_EQ(done.end.next_at_once, c.next_at_once);
    EXPECT_EQ(done.end.ended_by, c.recorded_ended_by);
    EXPECT_EQ(done.end.trouble, c.recorded_trouble);
    EXPECT_EQ(done.end.retry_ms, 5000);
    EXPECT_EQ(done.meaning.outcome, c.outcome);
    // reached_nobody holds exactly in the cases that record trouble, the two line_trouble ones.
    EXPECT_EQ(done.meaning.reached_nobody(), c.recorded_trouble.has_value());
    EXPECT_EQ(done.action.kind, c.action);
  }
}

// Matching is exact: a different case, a trailing space, a prefix of a state name, a word that is
// no state, and empty text all give nullopt.
TEST(AlertState, NamesNoStateForOtherText) {
  for (const std::string_view text : {"", "Queued", "queued ", "ended", "cancel", "?"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(state_from_text(text), std::nullopt);
  }
}

// An Outcome converts from a value or from a Failure and tests true only when it holds a value. A
// default Outcome<void> counts as success.
TEST(Outcome, HoldsTheValueOrTheReason) {
  const Outcome<std::string> value = std::string("x");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "x");
  const Outcome<std::string> failed = Failure{"why"};
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "why");
  EXPECT_TRUE(Outcome<void>{});
  EXPECT_EQ(Outcome<void>{Failure{"no"}}.error(), "no");
}

// outcome_of runs the callable and returns its result as an Outcome. If the callable throws, as
// with the runtime_error and out_of_range here, the what() text becomes the reason, for value and
// void callables alike.
TEST(Outcome, WhatIsThrownBecomesTheReason) {
  EXPECT_EQ(*outcome_of([] { return 7; }), 7);
  EXPECT_TRUE(outcome_of([] {}));
  const auto thrown = outcome_of([]() -> int { throw std::runtime_error("disk gone"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "disk gone");
  // An Outcome returned by the step itself is passed on, not wrapped.
  const Outcome<int> refused = outcome_of([]() -> Outcome<int> { return Failure{"refused"}; });
  EXPECT_EQ(refused.error(), "refused");
  const Outcome<void> thrown_void = outcome_of([] { throw std::out_of_range("row 3"); });
  EXPECT_EQ(thrown_void.error(), "row 3");
}

// Empty text decodes to empty text. The expected bytes are built with an explicit length of 4
// because the const char* constructor would stop at the leading zero byte. Text without its
// padding, with a character outside the alphabet, or with a line feed inside is refused as a
// whole.
TEST(Base64, DecodesOnlyWellFormedText) {
  EXPECT_EQ(base64_decode(""), "");
  EXPECT_EQ(base64_decode("AAEQAw=="), std::string("\x00\x01\x10\x03", 4));
  EXPECT_EQ(base64_decode("aGk="), "hi");
  EXPECT_EQ(base64_decode("aGk"), std::nullopt);
  EXPECT_EQ(base64_decode("a!k="), std::nullopt);
  EXPECT_EQ(base64_decode("aG\nk="), std::nullopt);
}

// iso_utc takes milliseconds since the epoch and prints whole seconds. The second value ends in
// 999 ms yet prints :05, so the fraction is dropped, not rounded.
TEST(IsoTime, UtcWithZ) {
  EXPECT_EQ(iso_utc(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(iso_utc(1797113465999), "2026-12-12T22:11:05Z");
}

}  // namespace
