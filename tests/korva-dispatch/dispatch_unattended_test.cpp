// The worker left running on its own: runs that never reached anyone, a bad
// configuration, calls and renders that do not end, its children.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "korva-dispatch/base/iso_time.h"
#include "tests/support/dispatch_site.h"

namespace {

using namespace dispatch_test;
using nlohmann::json;

bool stopped_cleanly(Child& worker) {
  worker.signal(SIGTERM);
  const Finished f = worker.wait(30);
  EXPECT_EQ(f.exit_code, 0) << f.out << f.err;
  return f.exit_code == 0;
}

// A run on COM1 that never reaches the person: the alert's only call is
// tried again on COM2 and acknowledged there, the first attempt keeps why.
TEST(NotReached, IsRetriedOnAnotherModemAndNotCounted) {
  struct Case {
    const char* name;
    const char* script;  // the stand-in's script
    bool block_message;  // the message file cannot be written on COM1
    const char* reason;  // part of the stored reason
  };
  const Case cases[] = {
      {"no dial tone", "@COM1 $C$\n* $*$\n", false, "$C$"},
      {"silent modem", "@COM1 $D$\n* $*$\n", false, "$D$"},
      {"not started", "@COM1 - 0 127\n* $*$\n", false, "could not be started"},
      {"message not written", "* $*$\n", true, "cannot write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Site site;
    const std::string a = site.modem("COM1"), b = site.modem("COM2");
    if (c.block_message) std::filesystem::create_directory(a + "/korvin_COM1.part");
    write_file(site.dir().at("msg"), "m");
    site.script(c.script);
    const int64_t id = site.submit(
        {"--call", "5", "--message", site.dir().at("msg"), "--rounds", "1", "--gap", "0"});
    auto worker = site.serve({a, b}, {"--retry-after", "1"});
    EXPECT_TRUE(site.wait_state(id, "acknowledged", 30)) << site.status(id).dump(2);
    stopped_cleanly(*worker);
    const json attempts = site.status(id)["attempts"];
    ASSERT_EQ(attempts.size(), 2u) << attempts.dump(2);
    EXPECT_EQ(attempts[0]["device"], "COM1");
    ASSERT_TRUE(attempts[0]["reason"].is_string()) << attempts.dump(2);
    EXPECT_NE(attempts[0]["reason"].get<std::string>().find(c.reason), std::string::npos)
        << attempts[0]["reason"];
    EXPECT_EQ(attempts[1]["device"], "COM2");
    EXPECT_EQ(attempts[1]["reason"], nullptr);
    EXPECT_NE(site.cli({"status", std::to_string(id)}).out.find(c.reason), std::string::npos);
  }
}

// One modem on a dead line: it is rested after a few such runs, the worker
// says no modem is usable, and the alert waits instead of being spent.
TEST(NotReached, ADeadLineIsRestedAndTheAlertWaits) {
  Site site;
  const std::string modem = site.modem("COM1");
  write_file(site.dir().at("msg"), "m");
  site.script("* $C$\n");
  const int64_t id = site.submit(
      {"--call", "5", "--call", "6", "--message", site.dir().at("msg"), "--rounds", "1"});
  // The rest is six retry times (18 s here): long enough for the checks
  // below on a loaded machine, where each status run takes a while.
  auto worker = site.serve({modem}, {"--retry-after", "3"});
  ASSERT_TRUE(wait_until(
      [&] { return worker->out().find("modem COM1 out of rotation") != std::string::npos; }, 60))
      << worker->out();
  const std::string listing = site.cli({"status"}).out;
  EXPECT_NE(listing.find("modem COM1 of "), std::string::npos) << listing;
  EXPECT_NE(listing.find("out of rotation until"), std::string::npos) << listing;
  EXPECT_EQ(site.state(id), "calling") << "never spent on a dead line";
  const size_t tried = site.status(id)["attempts"].size();
  EXPECT_EQ(tried, 3u);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(site.status(id)["attempts"].size(), tried) << "no call while the modem rests";
  worker->signal(SIGTERM);
  const Finished f = worker->wait(30);
  EXPECT_EQ(f.exit_code, 0);
  EXPECT_NE(f.err.find("NO MODEM USABLE"), std::string::npos) << f.err;
  const json ended = site.status(id);
  for (const json& a : ended["attempts"]) EXPECT_EQ(a["number"], "5");
  EXPECT_EQ(site.cli({"status"}).out.find("out of rotation"), std::string::npos)
      << "a stopped worker's rests are withdrawn";
}

// A stand-in korva-voice that insists on "--" before the text and OUT.
std::string strict_voice(TempDir& dir) {
  return stand_in_korva_voice(dir,
                              "#!/bin/sh\n"
                              "[ \"$1\" = say ] || exit 2\n"
                              "while [ $# -gt 0 ] && [ \"$1\" != -- ]; do shift; done\n"
                              "[ \"$1\" = -- ] && [ $# -eq 3 ] || exit 2\n"
                              "printf 'VOICE %s' \"$2\" > \"$3\"\n");
}

// What makes a worker useless is found before its first claim: exit 2, the
// reason, and the alert untouched for a worker that is set up right.
TEST(Configuration, AFaultEndsTheWorkerBeforeItClaims) {
  struct Case {
    const char* name;
    std::string korva;       // "" for the stand-in
    const char* modem_conf;  // "" for the usual one
    bool remove_params;
    const char* error;
  };
  const Case cases[] = {
      {"missing korva", "./nonesuch", "", false, "nonesuch"},
      {"korva not executable", "./msg", "", false, "not an executable file"},
      {"no parameters file", "", "", true, "parameters file"},
      {"unknown coding", "", "device = COM1\nprefix = 020N-\ncoding = mp3\n", false,
       "unknown coding 'mp3'"},
      {"rate out of range", "", "device = COM1\nprefix = 020N-\ncoding = u8\nrate = 99\n", false,
       "rate '99'"},
      {"line checks without korva-probe", "", "device = COM1\nprefix = 020N-\nline_check = 60\n",
       false, "asks for line checks; korva-probe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Site site;
    const std::string modem = site.modem("COM1");
    if (*c.modem_conf) write_file(modem + "/modem.conf", c.modem_conf);
    if (c.remove_params) std::remove((modem + "/params_COM1").c_str());
    write_file(site.dir().at("msg"), "m");
    const int64_t id = site.submit({"--call", "5", "--message", site.dir().at("msg")});
    std::vector<std::string> args = {"serve", "--modem", modem};
    if (!c.korva.empty())
      args.insert(args.end(), {"--korva", c.korva});
    else
      args.insert(args.end(), {"--korva", stand_in_bin()});
    // Nothing beside the tested copy of korva-dispatch, nor on this PATH.
    const Finished f = site.cli(args, {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(f.exit_code, 2) << f.out << f.err;
    EXPECT_NE(f.err.find(c.error), std::string::npos) << f.err;
    EXPECT_EQ(site.state(id), "queued");
    EXPECT_TRUE(site.status(id)["attempts"].empty());
  }
}

// KORVA runs inside the modem folder: a path relative to the worker's own
// folder is resolved before it starts.
TEST(Configuration, ARelativeKorvaPathWorks) {
  Site site;
  const std::string modem = site.modem("COM1");
  std::filesystem::copy_file(stand_in_bin(), site.dir().at("korva"));
  write_file(site.dir().at("msg"), "m");
  const int64_t id = site.submit({"--call", "5", "--message", site.dir().at("msg")});
  auto worker = std::make_unique<Child>(
      dispatch_bin(),
      std::vector<std::string>{"serve", "--db", site.db(), "--modem", modem, "--korva", "./korva"},
      site.dir().path(), site.env());
  EXPECT_TRUE(site.wait_state(id, "acknowledged")) << site.status(id).dump(2);
  stopped_cleanly(*worker);
  EXPECT_EQ(read_call_log(site.log()).size(), 1u);
}

// A modem that cannot render texts takes the alerts with a message file and
// leaves those with a text for a worker that can.
TEST(Configuration, AWorkerThatCannotRenderLeavesTextAlerts) {
  Site site;
  const std::string modem = site.modem("COM1");
  write_file(modem + "/modem.conf", "device = COM1\nprefix = 020N-\n");  // no coding
  const std::string path = "PATH=" + strict_voice(site.dir()) + ":/usr/bin:/bin";
  write_file(site.dir().at("msg"), "m");
  const int64_t say = site.submit({"--call", "5", "--say", "Disk full"}, {path});
  const int64_t message = site.submit({"--call", "6", "--message", site.dir().at("msg")});
  auto worker = site.serve({modem}, {}, {path});
  EXPECT_TRUE(site.wait_state(message, "acknowledged"));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  stopped_cleanly(*worker);
  EXPECT_EQ(site.state(say), "queued");
  EXPECT_TRUE(site.status(say)["attempts"].empty());
  EXPECT_NE(worker->out().find("modem COM1 takes no alerts with a text"), std::string::npos)
      << worker->out();
}

// A text that starts with dashes reaches korva-voice after "--".
TEST(Configuration, ATextStartingWithDashesIsRendered) {
  Site site;
  const std::string modem = site.modem("COM1");
  const std::string path = "PATH=" + strict_voice(site.dir()) + ":/usr/bin:/bin";
  const int64_t id = site.submit({"--call", "5", "--say", "--disk full"}, {path});
  auto worker = site.serve({modem}, {}, {path});
  EXPECT_TRUE(site.wait_state(id, "acknowledged")) << site.status(id).dump(2);
  stopped_cleanly(*worker);
  const auto calls = read_call_log(site.log());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].fnv, fnv1a("VOICE --disk full"));
}

// A run past --max-call is ended: SIGTERM to KORVA's process group, SIGKILL
// after the grace for one that ignores it; the reason is stored.
TEST(TimeLimits, ARunPastMaxCallIsEnded) {
  struct Case {
    const char* name;
    bool ignores_sigterm;
    int exit_code;
  };
  for (const Case& c : {Case{"ends on SIGTERM", false, 98}, Case{"ignores it", true, 137}}) {
    SCOPED_TRACE(c.name);
    Site site;
    const std::string modem = site.modem("COM1");
    std::string korva = stand_in_bin();
    if (c.ignores_sigterm) {
      korva = site.dir().at("stuck-korva");
      write_file(korva, "#!/bin/sh\ntrap '' TERM\nsleep 600\n");
      chmod(korva.c_str(), 0755);
    }
    write_file(site.dir().at("msg"), "m");
    site.script("* $*$ 60000\n");
    const int64_t id =
        site.submit({"--call", "5", "--message", site.dir().at("msg"), "--rounds", "1"});
    const auto start = std::chrono::steady_clock::now();
    auto worker = std::make_unique<Child>(
        dispatch_bin(),
        std::vector<std::string>{"serve", "--db", site.db(), "--modem", modem, "--korva", korva,
                                 "--max-call", "2", "--grace", "1"},
        site.dir().path(), site.env());
    EXPECT_TRUE(site.wait_state(id, "exhausted", 30)) << site.status(id).dump(2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    stopped_cleanly(*worker);
    const json attempts = site.status(id)["attempts"];
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(attempts[0]["exit_code"], c.exit_code);
    ASSERT_TRUE(attempts[0]["reason"].is_string());
    EXPECT_NE(attempts[0]["reason"].get<std::string>().find("--max-call"), std::string::npos);
  }
}

// cancel --hang-up ends the call in progress; a plain cancel lets it run.
TEST(TimeLimits, CancelWithHangUpEndsTheRunningCall) {
  Site site;
  const std::string modem = site.modem("COM1");
  write_file(site.dir().at("msg"), "m");
  site.script("* $*$ 60000\n");
  const int64_t id = site.submit({"--call", "5", "--message", site.dir().at("msg")});
  auto worker = site.serve({modem});
  ASSERT_TRUE(wait_until([&] { return !site.status(id)["attempts"].empty(); }, 20));
  EXPECT_EQ(site.cli({"cancel", std::to_string(id)}).exit_code, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(site.status(id)["attempts"][0]["end"], nullptr) << "a plain cancel lets it run";
  const auto start = std::chrono::steady_clock::now();
  const Finished f = site.cli({"cancel", std::to_string(id), "--hang-up"});
  EXPECT_EQ(f.exit_code, 0) << f.err;
  EXPECT_TRUE(wait_until([&] { return site.status(id)["attempts"][0]["end"].is_string(); }, 10));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  stopped_cleanly(*worker);
  const json s = site.status(id);
  EXPECT_EQ(s["state"], "cancelled");
  EXPECT_EQ(s["attempts"][0]["exit_code"], 98);
  EXPECT_NE(s["attempts"][0]["reason"].get<std::string>().find("hang-up"), std::string::npos);
}

// A worker stalled (SIGSTOP) for longer than the lease during a call goes
// on with that call when it resumes: it never takes its own running call for
// an abandoned one and dials the number again on its other modem.
TEST(Leases, AStalledWorkerNeverDoublesItsOwnCall) {
  Site site;
  const std::string a = site.modem("COM1"), b = site.modem("COM2");
  write_file(site.dir().at("msg"), "m");
  site.script("* $*$ 6000\n");
  const int64_t id = site.submit({"--call", "5", "--message", site.dir().at("msg")});
  auto worker = site.serve({a, b}, {"--lease", "2"});
  ASSERT_TRUE(wait_until([&] { return !site.status(id)["attempts"].empty(); }, 20));
  worker->signal(SIGSTOP);
  std::this_thread::sleep_for(std::chrono::seconds(4));
  worker->signal(SIGCONT);
  EXPECT_TRUE(site.wait_state(id, "acknowledged", 30));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  stopped_cleanly(*worker);
  const auto calls = read_call_log(site.log());
  EXPECT_EQ(calls.size(), 1u) << "called once";
  const json attempts = site.status(id)["attempts"];
  ASSERT_EQ(attempts.size(), 1u) << attempts.dump(2);
  EXPECT_EQ(attempts[0]["interrupted"], false);
}

// The database goes away while a call that acknowledges runs and comes back
// later: the outcome is kept (in memory and in the modem folder's journal),
// recorded first, and nobody is called again.
TEST(Outcomes, AnAcknowledgementOutlivesTheDatabaseBeingAway) {
  PgCluster cluster;
  if (cluster.url().empty()) GTEST_SKIP() << cluster.skip_reason();
  Site site(cluster.new_database("outcomes"));
  const std::string a = site.modem("COM1"), b = site.modem("COM2");
  write_file(site.dir().at("msg"), "m");
  site.script("5 $*$ 3000\n* $A$\n");
  const int64_t id =
      site.submit({"--call", "5", "--call", "6", "--message", site.dir().at("msg"), "--gap", "0"});
  auto worker = site.serve({a, b}, {"--lease", "10"});
  ASSERT_TRUE(wait_until([&] { return !site.status(id)["attempts"].empty(); }, 20));
  cluster.stop();
  ASSERT_TRUE(wait_until([&] { return read_call_log(site.log()).size() == 1; }, 20));
  EXPECT_TRUE(wait_until([&] { return file_exists(a + "/korva-dispatch.journal"); }, 10));
  std::this_thread::sleep_for(std::chrono::seconds(4));  // longer than the old retries
  ASSERT_EQ(cluster.start(), "");
  EXPECT_TRUE(site.wait_state(id, "acknowledged", 40)) << site.status(id).dump(2);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  stopped_cleanly(*worker);
  EXPECT_EQ(read_call_log(site.log()).size(), 1u) << "nobody called again";
  const json attempts = site.status(id)["attempts"];
  ASSERT_EQ(attempts.size(), 1u) << attempts.dump(2);
  EXPECT_EQ(attempts[0]["marker"], "$*$");
  EXPECT_EQ(attempts[0]["interrupted"], false);
  EXPECT_FALSE(file_exists(a + "/korva-dispatch.journal"));
}

// A render that takes long does not hold the worker up: SIGTERM during it
// ends the worker within the grace, the call never made and not counted.
TEST(TimeLimits, ASlowRenderDoesNotHoldUpTheWorker) {
  Site site;
  const std::string modem = site.modem("COM1");
  const std::string bin = stand_in_korva_voice(site.dir(), "#!/bin/sh\nexec sleep 60\n");
  const std::string path = "PATH=" + bin + ":/usr/bin:/bin";
  const int64_t id = site.submit({"--call", "5", "--say", "Disk full"}, {path});
  auto worker = site.serve({modem}, {"--grace", "5"}, {path});
  ASSERT_TRUE(wait_until([&] { return !site.status(id)["attempts"].empty(); }, 20));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  worker->signal(SIGTERM);
  const Finished f = worker->wait(30);
  EXPECT_EQ(f.exit_code, 0) << f.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(read_call_log(site.log()).empty());
  const json s = site.status(id);
  EXPECT_EQ(s["state"], "calling");
  ASSERT_EQ(s["attempts"].size(), 1u);
  EXPECT_TRUE(s["attempts"][0]["reason"].is_string()) << s.dump(2);
}

// KORVA gets descriptors 0-2 only, even those the worker inherited without
// close-on-exec, and none of the worker's environment beyond what it needs.
TEST(Children, StartWithTheStandardDescriptorsAndACleanEnvironment) {
  Site site;
  const std::string modem = site.modem("COM1");
  write_file(site.dir().at("msg"), "m");
  const std::string fds = site.dir().at("fds");
  const int leaked = open(site.dir().at("msg").c_str(), O_RDONLY);  // no O_CLOEXEC
  ASSERT_GE(leaked, 3);
  const int64_t id = site.submit({"--call", "5", "--message", site.dir().at("msg")});
  auto worker = site.serve({modem}, {}, {"STAND_IN_FDS=" + fds, "DB_PASSWORD=secret", "TZ=UTC"});
  close(leaked);
  EXPECT_TRUE(site.wait_state(id, "acknowledged"));
  stopped_cleanly(*worker);
  std::vector<std::string> descriptors, environment;
  std::istringstream in(read_file(fds));
  for (std::string line; std::getline(in, line);)
    (line.find('=') == std::string::npos ? descriptors : environment).push_back(line);
  std::sort(descriptors.begin(), descriptors.end());
  EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2"}));
  const std::set<std::string> allowed = {"PATH",         "LANG",         "TZ",
                                         "STAND_IN_FDS", "STAND_IN_LOG", "STAND_IN_SCRIPT"};
  std::set<std::string> names;
  for (const std::string& e : environment) names.insert(e.substr(0, e.find('=')));
  for (const std::string& name : names) EXPECT_TRUE(allowed.count(name)) << name;
  EXPECT_TRUE(names.count("PATH") && names.count("TZ") && names.count("STAND_IN_LOG"));
  EXPECT_FALSE(names.count("DB_PASSWORD"));
}

// A hang-up of the worker's terminal leaves it and its call running.
TEST(Children, SighupNeitherEndsTheWorkerNorTheCall) {
  Site site;
  const std::string modem = site.modem("COM1");
  write_file(site.dir().at("msg"), "m");
  site.script("* $*$ 1500\n");
  const int64_t id = site.submit({"--call", "5", "--message", site.dir().at("msg")});
  auto worker = site.serve({modem});
  ASSERT_TRUE(wait_until([&] { return !site.status(id)["attempts"].empty(); }, 20));
  worker->signal(SIGHUP);
  EXPECT_TRUE(site.wait_state(id, "acknowledged"));
  EXPECT_TRUE(worker->running());
  stopped_cleanly(*worker);
  EXPECT_EQ(site.status(id)["attempts"].size(), 1u);
}

// Only init and serve make a database; the others need an existing one, and
// a new file is readable by its owner only.
TEST(Data, OnlyInitAndServeCreateADatabaseAndItIsPrivate) {
  TempDir dir;
  write_file(dir.at("msg"), "m");
  const std::string missing = "sqlite:" + dir.at("typo.db");
  const std::vector<std::vector<std::string>> commands = {
      {"submit", "--db", missing, "--call", "1", "--message", dir.at("msg")},
      {"status", "--db", missing},
      {"status", "1", "--db", missing},
      {"cancel", "1", "--db", missing},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    const Finished f = run(args, dir.path());
    EXPECT_EQ(f.exit_code, 1);
    EXPECT_NE(f.err.find("no database at"), std::string::npos) << f.err;
    EXPECT_FALSE(file_exists(dir.at("typo.db")));
  }
  const mode_t old = umask(022);
  const Finished init = run({"init", "--db", "sqlite:" + dir.at("new.db")}, dir.path());
  umask(old);
  EXPECT_EQ(init.exit_code, 0) << init.err;
  struct stat st {};
  ASSERT_EQ(stat(dir.at("new.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(run({"status", "--db", "sqlite:" + dir.at("new.db")}, dir.path()).exit_code, 0);
  // A URL of an unknown kind is shown without its password.
  const Finished f = run({"status", "--db", "mysql://alice:s3cret@db.example/alerts"}, dir.path());
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_EQ(f.err.find("s3cret"), std::string::npos) << f.err;
  EXPECT_NE(f.err.find("mysql://alice:***@db.example"), std::string::npos) << f.err;
}

// A number is checked again when its call is claimed: one that is no
// telephone number (written by another program) is never dialled.
TEST(Data, NumbersAreCheckedAgainWhenClaimed) {
  Site site;
  const std::string modem = site.modem("COM1");
  int64_t id = 0;
  {
    auto db = open_migrated(site.db());
    dispatch::NewAlert alert;
    alert.calls = {"1;ATH"};
    alert.message = "m";
    alert.rounds = 1;
    id = ok(dispatch::AlertStore(*db).submit(alert, dispatch::now_ms()));
  }
  auto worker = site.serve({modem});
  EXPECT_TRUE(site.wait_state(id, "exhausted"));
  stopped_cleanly(*worker);
  EXPECT_TRUE(read_call_log(site.log()).empty());
  const json attempts = site.status(id)["attempts"];
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_NE(attempts[0]["reason"].get<std::string>().find("not a telephone number"),
            std::string::npos);
}

// --keep-days: alerts finished longer ago are removed, recent ones and
// those still calling are kept.
TEST(Data, KeepDaysRemovesOldFinishedAlerts) {
  Site site;
  const std::string modem = site.modem("COM1");
  const int64_t day = 86400 * 1000;
  int64_t old_id = 0, recent_id = 0, old_queued = 0;
  {
    auto db = open_migrated(site.db());
    dispatch::AlertStore store(*db);
    dispatch::NewAlert alert;
    alert.calls = {"5"};
    alert.message = "m";
    const int64_t now = dispatch::now_ms();
    old_id = ok(store.submit(alert, now - 3 * day));
    recent_id = ok(store.submit(alert, now - day / 2));
    alert.gap_s = 0;
    old_queued = ok(store.submit(alert, now - 3 * day));
    ok(store.cancel(old_id));
    ok(store.cancel(recent_id));
  }
  site.script("* $A$ 60000\n");  // the queued one stays in its call
  auto worker = site.serve({modem}, {"--keep-days", "2", "--grace", "1"});
  EXPECT_TRUE(wait_until(
      [&] {
        return site.cli({"status", std::to_string(old_id)}).exit_code == 1;
      },
      20));
  stopped_cleanly(*worker);
  EXPECT_NE(worker->out().find("removed 1 alert(s)"), std::string::npos) << worker->out();
  EXPECT_EQ(site.state(recent_id), "cancelled");
  EXPECT_EQ(site.state(old_queued), "calling");
}

}  // namespace
