// The worker with the stand-in KORVA: whole alerts through the command line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cctype>

#include "tests/support/dispatch_site.h"

namespace {

using namespace dispatch_test;
using nlohmann::json;

// "2026-12-12T22:59:19Z"
bool iso_utc(const json& v) {
  // Checks the text against the shape of an ISO UTC time with whole seconds. Each 'd' in the shape
  // takes any digit, and every other character must match itself. The cast to unsigned char keeps
  // isdigit defined for bytes above 127.
  if (!v.is_string()) return false;
  const std::string t = v.get<std::string>();
  const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
  if (t.size() != shape.size()) return false;
  for (size_t i = 0; i < t.size(); ++i)
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != shape[i])
      return false;
  return true;
}

// Sends SIGTERM and waits up to 30 for the worker. A nonzero exit fails the test with the worker's
// output and is also returned, so callers may ASSERT on it.
bool stopped_cleanly(Child& worker) {
  worker.signal(SIGTERM);
  const Finished f = worker.wait(30);
  EXPECT_EQ(f.exit_code, 0) << f.out << f.err;
  return f.exit_code == 0;
}

TEST(Serve, EscalatesUntilTheStarKeyAndReportsEveryAttempt) {
  Site site;
  const std::string modem = site.modem("COM1");
  write_file(site.dir().at("msg"), std::string("\x7f\x10\x10\x00voice\x10\x03", 11));
  // 111 and 222 end with markers that do not acknowledge and 333 with "$12*$", so the alert needs
  // exactly three attempts. The message is written with its length of 11 since it holds a zero
  // byte.
  site.script("111 $A$\n222 $b$\n333 $12*$\n");
  const int64_t id = site.submit({"--call", "111", "--call", "222", "--call", "333", "--message",
                                  site.dir().at("msg"), "--gap", "0"});
  EXPECT_EQ(site.state(id), "queued");
  auto worker = site.serve({"COM1"});  // relative to the worker's folder
  ASSERT_TRUE(site.wait_state(id, "acknowledged"));
  ASSERT_TRUE(stopped_cleanly(*worker));
  // KORVA's console goes to a file in its folder, the worker prints one line per call.
  EXPECT_EQ(read_file(modem + "/korva_COM1.log"), "stand-in KORVA calls 333 on COM1\n");
  EXPECT_NE(worker->out().find("alert 1 call 333 on COM1: $12*$ exit 0 (acknowledged)\n"),
            std::string::npos)
      << worker->out();

  const json s = site.status(id);
  EXPECT_EQ(s["id"], id);
  const json& attempts = s["attempts"];
  ASSERT_EQ(attempts.size(), 3u) << s.dump(2);
  const char* const numbers[] = {"111", "222", "333"};
  const char* const markers[] = {"$A$", "$b$", "$12*$"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const json& a = attempts[i];
    EXPECT_EQ(a["number"], numbers[i]);
    EXPECT_EQ(a["device"], "COM1");
    EXPECT_EQ(a["marker"], markers[i]);
    EXPECT_EQ(a["exit_code"], 0);
    EXPECT_EQ(a["interrupted"], false);
    EXPECT_TRUE(iso_utc(a["start"])) << a["start"];
    EXPECT_TRUE(iso_utc(a["end"])) << a["end"];
  }
  // KORVA got the argument string, the number and the message as submitted.
  const auto calls = read_call_log(site.log());
  ASSERT_EQ(calls.size(), 3u);
  // Each call got prefix and device as one argument. The FNV-1a hash of what KORVA received equals
  // that of the message file, so its bytes arrived unchanged.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(calls[i].args, "020N-COM1");
    EXPECT_EQ(calls[i].number, numbers[i]);
    EXPECT_EQ(calls[i].fnv, fnv1a(read_file(site.dir().at("msg"))));
  }
  // The exchange file keeps the last call's marker with its line feed, the form
  // marker_from_exchange reads, and the completion file is present.
  EXPECT_EQ(read_file(modem + "/korvin_COM1"), "$12*$\n");
  EXPECT_TRUE(file_exists(modem + "/korvin2_COM1"));
  // The list form holds the same alert.
  const json all = json::parse(site.cli({"status", "--json"}).out);
  ASSERT_TRUE(all.is_array());
  ASSERT_EQ(all.size(), 1u);
  // The single alert's status equals the one element of the list, field for field.
  EXPECT_EQ(all[0], s);
  EXPECT_NE(site.cli({"status"}).out.find("acknowledged"), std::string::npos);
}

TEST(Serve, EveryOtherEndIsAFailedAttempt) {
  Site site;
  const std::string modem = site.modem("COM1");
  // A completion file from an earlier run must not pass for this one's.
  write_file(modem + "/korvin2_COM1", "");
  write_file(site.dir().at("msg"), "m");
  // Each script line gives a number or *, then the marker to leave or "-" for none, and optionally
  // more fields. "2 $*$ 0 3" leaves a star but exits 3, as attempt 2 shows. With one round, every
  // number is called in turn until the fifth acknowledges.
  site.script(
      "1 - \n"       // no completion file
      "2 $*$ 0 3\n"  // a star, but KORVA failed
      "3 $12$\n"     // keyed without the star
      "4 $G$\n"
      "5 $*$\n");
  const int64_t id =
      site.submit({"--call", "1", "--call", "2", "--call", "3", "--call", "4", "--call", "5",
                   "--message", site.dir().at("msg"), "--gap", "0", "--rounds", "1"});
  auto worker = site.serve({modem});
  ASSERT_TRUE(site.wait_state(id, "acknowledged"));
  stopped_cleanly(*worker);
  const json a = site.status(id)["attempts"];
  ASSERT_EQ(a.size(), 5u);
  // Attempt 1 ends with no marker and exit 0, and the alert goes on to the next number, although a
  // completion file was left from before.
  EXPECT_EQ(a[0]["marker"], nullptr);
  EXPECT_EQ(a[0]["exit_code"], 0);
  EXPECT_EQ(a[1]["marker"], "$*$");
  EXPECT_EQ(a[1]["exit_code"], 3);
  EXPECT_EQ(a[2]["marker"], "$12$");
  EXPECT_EQ(a[3]["marker"], "$G$");
  EXPECT_EQ(a[4]["marker"], "$*$");
}

TEST(Serve, SpentRoundsEndExhaustedWithTheGapBetweenCalls) {
  Site site;
  const std::string modem = site.modem("COM1");
  write_file(site.dir().at("msg"), "m");
  site.script("* $A$\n");
  // Two numbers over two rounds give four calls alternating 1, 2, 1, 2. A gap of 1 s means each
  // call starts at least 1000 ms after the previous one ended, between rounds too.
  const int64_t id = site.submit({"--call", "1", "--call", "2", "--message", site.dir().at("msg"),
                                  "--rounds", "2", "--gap", "1"});
  auto worker = site.serve({modem});
  ASSERT_TRUE(site.wait_state(id, "exhausted"));
  stopped_cleanly(*worker);
  const auto calls = read_call_log(site.log());
  ASSERT_EQ(calls.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(calls[i].number, i % 2 ? "2" : "1");
  for (size_t i = 1; i < 4; ++i)
    EXPECT_GE(calls[i].start_ms - calls[i - 1].end_ms, 1000) << "the gap between calls " << i;
  EXPECT_EQ(site.status(id)["attempts"].size(), 4u);
}

TEST(Serve, TwoModemsCarryTwoAlertsAtOnce) {
  Site site;
  const std::string a = site.modem("COM1"), b = site.modem("COM2");
  write_file(site.dir().at("msg"), "m");
  site.script("* $*$ 1500\n");
  const int64_t first = site.submit({"--call", "10", "--message", site.dir().at("msg")});
  const int64_t second = site.submit({"--call", "20", "--message", site.dir().at("msg")});
  auto worker = site.serve({a, b});
  ASSERT_TRUE(site.wait_state(first, "acknowledged"));
  ASSERT_TRUE(site.wait_state(second, "acknowledged"));
  stopped_cleanly(*worker);
  const auto calls = read_call_log(site.log());
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[0].device, calls[1].device);
  // Two intervals overlap exactly when the later start comes before the earlier end.
  EXPECT_LT(std::max(calls[0].start_ms, calls[1].start_ms),
            std::min(calls[0].end_ms, calls[1].end_ms))
      << "the two calls ran at the same time";
}

// One alert calls one number at a time, so the calls run in turn. The third goes back to COM1,
// free since the first call ended, while COM2 had only just finished the second.
TEST(Serve, TheNextCallTakesTheModemIdleTheLongest) {
  Site site;
  const std::string a = site.modem("COM1"), b = site.modem("COM2");
  write_file(site.dir().at("msg"), "m");
  site.script("* $A$\n");
  const int64_t id = site.submit({"--call", "1", "--call", "2", "--call", "3", "--message",
                                  site.dir().at("msg"), "--gap", "0", "--rounds", "1"});
  auto worker = site.serve({a, b});
  ASSERT_TRUE(site.wait_state(id, "exhausted"));
  stopped_cleanly(*worker);
  std::vector<std::string> devices;
  for (const auto& c : read_call_log(site.log())) devices.push_back(c.device);
  EXPECT_EQ(devices, (std::vector<std::string>{"COM1", "COM2", "COM1"}));
}

// The second worker names a free folder and the one already served. It exits 1 while the first
// keeps serving. The same folder given twice to one worker is a command line mistake with exit 2.
TEST(Serve, AModemFolderIsServedByOneWorkerOnly) {
  Site site;
  const std::string modem = site.modem("COM1");
  auto first = site.serve({modem});
  ASSERT_TRUE(wait_until([&] { return first->out().find("serving") != std::string::npos; }, 20));
  auto second = site.serve({site.modem("COM2"), modem});
  const Finished f = second->wait(20);
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_NE(f.err.find("is served by another worker"), std::string::npos) << f.err;
  EXPECT_TRUE(stopped_cleanly(*first));
  EXPECT_EQ(site.cli({"serve", "--modem", modem, "--modem", modem}).exit_code, 2) << "given twice";
}

TEST(Serve, CancelEndsTheAlertBetweenCalls) {
  Site site;
  const std::string modem = site.modem("COM1");
  write_file(site.dir().at("msg"), "m");
  site.script("* $A$\n");
  // The 3 s gap leaves time to cancel after the first call, and the 4 s sleep outlasts it. A
  // second call would therefore already be in the log if cancelling had not stopped it.
  const int64_t id =
      site.submit({"--call", "1", "--call", "2", "--message", site.dir().at("msg"), "--gap", "3"});
  auto worker = site.serve({modem});
  ASSERT_TRUE(wait_until([&] { return read_call_log(site.log()).size() == 1; }, 20));
  const Finished f = site.cli({"cancel", std::to_string(id)});
  EXPECT_EQ(f.exit_code, 0) << f.err;
  EXPECT_EQ(f.out, "alert " + std::to_string(id) + " cancelled\n");
  std::this_thread::sleep_for(std::chrono::seconds(4));
  stopped_cleanly(*worker);
  EXPECT_EQ(site.state(id), "cancelled");
  EXPECT_EQ(read_call_log(site.log()).size(), 1u) << "no call after the cancel";
  // An unknown id exits 1, and text that is no id exits 2.
  EXPECT_EQ(site.cli({"cancel", "999"}).exit_code, 1);
  EXPECT_EQ(site.cli({"cancel", "x"}).exit_code, 2);
}

TEST(Serve, SigintLetsACallEndWithinTheGrace) {
  Site site;
  const std::string modem = site.modem("COM1");
  write_file(site.dir().at("msg"), "m");
  // The call runs 1500 ms, well inside the 10 s grace, so after SIGINT it still finishes and
  // acknowledges before the worker exits 0.
  site.script("* $*$ 1500\n");
  const int64_t id = site.submit({"--call", "1", "--message", site.dir().at("msg")});
  auto worker = site.serve({modem}, {"--grace", "10"});
  ASSERT_TRUE(wait_until([&] { return !site.status(id)["attempts"].empty(); }, 20));
  worker->signal(SIGINT);
  const Finished f = worker->wait(30);
  EXPECT_EQ(f.exit_code, 0);
  EXPECT_EQ(site.state(id), "acknowledged") << "the call ran to its end";
  EXPECT_EQ(site.status(id)["attempts"][0]["exit_code"], 0);
}

TEST(Serve, SigtermAfterTheGraceEndsTheCallAsFailedWith98) {
  Site site;
  const std::string a = site.modem("COM1"), b = site.modem("COM2");
  write_file(site.dir().at("msg"), "m");
  // Number 1 runs 20000, far past the 1 s grace, so SIGTERM must cut it. The worker then stops
  // after at least the grace and in under 5 s.
  site.script("1 $*$ 20000\n2 $*$\n");
  const int64_t id =
      site.submit({"--call", "1", "--call", "2", "--message", site.dir().at("msg"), "--gap", "0"});
  {
    auto worker = site.serve({a, b}, {"--grace", "1"});
    ASSERT_TRUE(wait_until([&] { return !site.status(id)["attempts"].empty(); }, 20));
    const auto start = std::chrono::steady_clock::now();
    worker->signal(SIGTERM);
    const Finished f = worker->wait(30);
    EXPECT_EQ(f.exit_code, 0) << f.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "the grace";
  }
  // The cut call is recorded with exit code 98 and no marker, and the alert stays "calling" rather
  // than ending or going back to queued.
  json s = site.status(id);
  ASSERT_EQ(s["attempts"].size(), 1u);
  EXPECT_EQ(s["attempts"][0]["exit_code"], 98);
  EXPECT_EQ(s["attempts"][0]["marker"], nullptr);
  EXPECT_EQ(s["state"], "calling");
  // The next worker goes on with the next number.
  auto worker = site.serve({a});
  ASSERT_TRUE(site.wait_state(id, "acknowledged"));
  stopped_cleanly(*worker);
  s = site.status(id);
  ASSERT_EQ(s["attempts"].size(), 2u);
  EXPECT_EQ(s["attempts"][1]["number"], "2");
}

// A stand-in korva-voice: writes what it was asked into OUT.
std::string fake_voice(TempDir& dir) {
  // The script accepts only "say", then --coding and --rate pairs up to "--", and exits 2 on
  // anything else. It writes "VOICE", the coding, the rate and the text into the output path.
  return stand_in_korva_voice(dir,
                              "#!/bin/sh\n"
                              "# say --coding C [--rate HZ] -- TEXT OUT\n"
                              "[ \"$1\" = say ] || exit 2\n"
                              "shift\n"
                              "while [ \"$1\" != -- ]; do\n"
                              "  case \"$1\" in\n"
                              "    --coding) coding=$2; shift 2 ;;\n"
                              "    --rate) rate=$2; shift 2 ;;\n"
                              "    *) exit 2 ;;\n"
                              "  esac\n"
                              "done\n"
                              "printf 'VOICE %s %s %s' \"$coding\" \"$rate\" \"$2\" > \"$3\"\n");
}

TEST(Serve, SayIsRenderedByKorvaVoiceInTheModemsCoding) {
  Site site;
  const std::string modem = site.modem("COM1");
  // Both submit and serve get the script's folder on PATH.
  const std::string path = "PATH=" + fake_voice(site.dir()) + ":/usr/bin:/bin";
  const int64_t id = site.submit({"--call", "1", "--say", "Disk full"}, {path});
  auto worker = site.serve({modem}, {}, {path});
  ASSERT_TRUE(site.wait_state(id, "acknowledged"));
  stopped_cleanly(*worker);
  const auto calls = read_call_log(site.log());
  ASSERT_EQ(calls.size(), 1u);
  // The hash matches "VOICE ulaw 8000 Disk full", so KORVA played the file rendered with coding
  // ulaw and rate 8000.
  EXPECT_EQ(calls[0].fnv, fnv1a("VOICE ulaw 8000 Disk full"));
}

TEST(Serve, SayWithoutKorvaVoiceStoresNothing) {
  Site site;
  // Without korva-voice on PATH, submit exits 1, names the program in its error and stores no
  // alert.
  const Finished f =
      site.cli({"submit", "--call", "1", "--say", "Disk full"}, {"PATH=/nonexistent"});
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_NE(f.err.find("korva-voice"), std::string::npos) << f.err;
  EXPECT_EQ(json::parse(site.cli({"status", "--json"}).out), json::array());
}

TEST(CommandLine, UsageVersionAndMistakes) {
  Site site;
  write_file(site.dir().at("msg"), "m");
  const std::string msg = site.dir().at("msg");
  // --version and each command's --help exit 0, and each help text names its command.
  Finished f = site.cli({"--version"});
  EXPECT_EQ(f.exit_code, 0);
  EXPECT_EQ(f.out, "korva-dispatch 1.0.0\n");
  for (const char* command : {"submit", "serve", "status", "cancel", "init"}) {
    f = run({command, "--help"}, site.dir().path());
    EXPECT_EQ(f.exit_code, 0) << command;
    EXPECT_NE(f.out.find(std::string("korva-dispatch ") + command), std::string::npos) << f.out;
  }
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  };
  // Exit code 2 marks a command line that cannot be used: a missing or conflicting option, a bad
  // count, a missing modem folder, a surplus argument, or an unknown command. Exit code 1 marks a
  // request refused while acting on it: an unreadable message, an invalid number, an unsupported
  // database, or an unknown alert. Every failure writes something to stderr.
  const Case cases[] = {
      {{"submit", "--message", msg}, 2},
      {{"submit", "--call", "1"}, 2},
      {{"submit", "--call", "1", "--message", msg, "--say", "x"}, 2},
      {{"submit", "--call", "1", "--message", msg, "--rounds", "0"}, 2},
      {{"submit", "--call", "1", "--message", msg, "--gap", "soon"}, 2},
      {{"submit", "--call", "1", "--message", site.dir().at("missing")}, 1},
      {{"submit", "--call", "1;ATH", "--message", msg}, 1},
      {{"submit", "--call", "1", "--message", msg, "--db", "mysql://x"}, 1},
      {{"serve"}, 2},
      {{"serve", "--modem", site.dir().at("nowhere")}, 2},
      {{"status", "1", "2"}, 2},
      {{"status", "77"}, 1},
      {{"cancel"}, 2},
      {{"launch"}, 2},
  };
  for (const Case& c : cases) {
    f = site.cli(c.args);
    std::string text;
    for (const auto& a : c.args) text += a + " ";
    EXPECT_EQ(f.exit_code, c.exit_code) << text << "\n" << f.err;
    EXPECT_FALSE(f.err.empty()) << text;
  }
  EXPECT_EQ(json::parse(site.cli({"status", "--json"}).out), json::array()) << "nothing stored";
  // Without --db the database is korva-dispatch.db in the working directory.
  EXPECT_EQ(run({"init"}, site.dir().path()).exit_code, 0);
  // With no --db, submit in the site folder uses the korva-dispatch.db that init made there, and
  // the first alert gets id 1.
  f = run({"submit", "--call", "1", "--message", msg}, site.dir().path());
  EXPECT_EQ(f.exit_code, 0) << f.err;
  EXPECT_EQ(f.out, "1\n");
  EXPECT_TRUE(file_exists(site.dir().at("korva-dispatch.db")));
}

}  // namespace
