// Line checks (a stand-in korva-probe, the worker run in a child of the
// test so that it can be given a call list) and test calls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <sstream>

#include "korva-dispatch/config/modem_conf.h"
#include "korva-dispatch/serve.h"
#include "tests/support/dispatch_site.h"

namespace {

using dispatch_test::Site;
using dispatch_test::wait_until;

// dispatch::serve in a child process, its output in a file; the child is
// forked before the test starts any thread.
class ForkedWorker {
 public:
  ForkedWorker(const dispatch::ServeOptions& options, const std::string& log,
               const std::vector<std::string>& env)
      : log_(log) {
    std::cout.flush();
    std::cerr.flush();
    pid_ = fork();
    if (pid_ != 0) return;
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    _exit(dispatch::serve(options));
  }
  ~ForkedWorker() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string out() const { return dispatch_test::read_file(log_); }
  // SIGTERM; the exit code, or -1 when it had not ended after `timeout_s`.
  int stop(double timeout_s) {
    kill(pid_, SIGTERM);
    int status = 0;
    if (!wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout_s)) return -1;
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  std::string log_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// One run of the stand-in korva-probe, as its log has it.
struct ProbeRun {
  std::string device;
  int64_t start_ms = 0, end_ms = 0;
};

// A korva-probe that does for each device what the file probe_DEVICE in
// `dir` says: "pass", "hang", else it fails with a report as the real one
// writes it. Each run is logged as "DEVICE START_MS END_MS" when it ends,
// its device in starts.log when it starts.
std::string stand_in_probe(dispatch_test::TempDir& dir) {
  const std::string path = dir.at("korva-probe");
  dispatch_test::write_file(
      path,
      "#!/bin/sh\n"
      "[ \"$1\" = --json ] && [ \"$2\" = -- ] || exit 2\n"
      "dev=$3; start=$(date +%s%3N)\n"
      "echo $dev >> '" +
          dir.path() +
          "/starts.log'\n"
          "what=$(cat '" +
          dir.path() +
          "'/probe_$dev 2>/dev/null)\n"
          "[ \"$what\" = hang ] && sleep 600\n"
          "echo \"$dev $start $(date +%s%3N)\" >> '" +
          dir.path() +
          "/probes.log'\n"
          "if [ \"$what\" = pass ]; then echo '{\"ok\":true,\"reason\":\"\"}'; exit 0; fi\n"
          "echo 'korva-probe '$dev' at 115200 baud'\n"
          "echo '{\"ok\":false,\"reason\":\"No modem answers on '$dev': no answer to AT.\"}'\n"
          "exit 1\n");
  chmod(path.c_str(), 0755);
  return path;
}

std::vector<ProbeRun> probe_runs(Site& site) {
  std::vector<ProbeRun> runs;
  std::istringstream in(dispatch_test::read_file(site.dir().at("probes.log")));
  ProbeRun r;
  while (in >> r.device >> r.start_ms >> r.end_ms) runs.push_back(r);
  return runs;
}

// A worker with a site's modems, the stand-in KORVA and korva-voice, the
// stand-in probe, and the call list "ops" for failed checks when `list`.
struct LineCheckSite {
  Site site;
  dispatch::ServeOptions options;
  std::unique_ptr<ForkedWorker> worker;
  std::unique_ptr<dispatch::Db> db;

  LineCheckSite(const std::vector<std::pair<std::string, int>>& modems, bool list,
                const std::string& db_url = "")
      : site(db_url) {
    const std::string voice =
        dispatch_test::stand_in_korva_voice(site.dir(),
                                            "#!/bin/sh\nwhile [ \"$1\" != -- ]; do shift; done\n"
                                            "printf 'VOICE %s' \"$2\" > \"$3\"\n");
    options.db_url = site.db();
    options.programs = {dispatch_test::stand_in_bin(), voice + "/korva-voice",
                        stand_in_probe(site.dir())};
    for (const auto& [device, every] : modems) {
      const std::string dir =
          dispatch_test::make_modem(site.dir().path(), device, "020N-",
                                    every ? "line_check = " + std::to_string(every) + "\n" : "");
      options.modems.push_back(dispatch_test::ok(dispatch::read_modem_conf(dir)));
    }
    // Rests after a failed check of 0.6 s, doubling.
    options.retry_s = 0;
    if (list) {
      dispatch::CallList ops;
      ops.name = "ops";
      ops.numbers = {"555", "556"};
      ops.rounds = 1;
      ops.gap_s = 0;
      options.routing.lists["ops"] = ops;
      options.routing.line_check_list = "ops";
    }
  }
  void probe(const std::string& device, const std::string& what) {
    dispatch_test::write_file(site.dir().at("probe_" + device), what);
  }
  void start() {
    db.reset();
    worker = std::make_unique<ForkedWorker>(options, site.dir().at("worker.log"), site.env());
    // Opened after the fork: a connection is never carried into a child.
    db = dispatch_test::open_migrated(site.db());
  }
  dispatch::Rows query(const std::string& sql) { return db->query(sql); }
};

TEST(LineCheck, AFailedCheckRestsTheModemAndAlertsTheLineCheckList) {
  struct Case {
    const char* name;
    bool list;
  };
  for (const Case c : {Case{"with a list", true}, Case{"without a list", false}}) {
    SCOPED_TRACE(c.name);
    // COM1 is checked every second and fails; COM2 is not checked.
    LineCheckSite s({{"COM1", 1}, {"COM2", 0}}, c.list);
    s.probe("COM1", "fail");
    s.site.script("* $*$\n");
    s.start();
    ASSERT_TRUE(wait_until([&] { return !s.query("SELECT 1 FROM modem_rest").empty(); }, 30))
        << s.worker->out();
    const auto rest = s.query("SELECT device, reason FROM modem_rest");
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0][0], "COM1");
    EXPECT_EQ(rest[0][1], "line check failed: No modem answers on COM1: no answer to AT.");
    const auto checks = s.query("SELECT device, ok_ms, failed_ms, reason FROM line_checks");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0][0], "COM1");
    EXPECT_FALSE(checks[0][1]);
    EXPECT_TRUE(checks[0][2]);
    EXPECT_EQ(checks[0][3], "No modem answers on COM1: no answer to AT.");
    EXPECT_NE(s.worker->out().find(": line check failed: No modem answers on COM1"),
              std::string::npos)
        << s.worker->out();
    if (c.list) {
      // The alert goes out on the modem that is left, to the list's first number.
      ASSERT_TRUE(wait_until(
          [&] { return !s.query("SELECT 1 FROM alerts WHERE state = 'acknowledged'").empty(); },
          30))
          << s.worker->out();
      const auto alerts = s.query("SELECT say, list_name, rounds FROM alerts");
      ASSERT_EQ(alerts.size(), 1u);
      EXPECT_EQ(alerts[0][0], "Line check failed on modem " + s.options.modems[0].dir +
                                  ", device COM1: No modem answers on COM1: no answer to AT.");
      EXPECT_EQ(alerts[0][1], "ops");
      EXPECT_EQ(alerts[0][2], "1");
      const auto calls = dispatch_test::read_call_log(s.site.log());
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].device, "COM2");
      EXPECT_EQ(calls[0].number, "555");
    }
    EXPECT_EQ(s.worker->stop(30), 0) << s.worker->out();
    if (!c.list) {
      EXPECT_TRUE(s.query("SELECT 1 FROM alerts").empty());
    }
    // A stopped worker's rests are gone with it.
    EXPECT_TRUE(s.query("SELECT 1 FROM modem_rest").empty());
  }
}

TEST(LineCheck, ARestedModemIsCheckedAgainRaisesOneAlertAndComesBackWhenItPasses) {
  LineCheckSite s({{"COM1", 1}}, true);
  s.probe("COM1", "fail");
  s.site.script("* $*$ 500\n");
  s.start();
  // Failing again after each rest, the modem raises one alert, which waits:
  // no other modem is left to make it. A restarted worker raises none while
  // it waits.
  ASSERT_TRUE(wait_until([&] { return probe_runs(s.site).size() >= 2; }, 60)) << s.worker->out();
  EXPECT_EQ(s.worker->stop(30), 0) << s.worker->out();
  s.start();
  ASSERT_TRUE(wait_until([&] { return probe_runs(s.site).size() >= 4; }, 60)) << s.worker->out();
  EXPECT_EQ(s.query("SELECT state FROM alerts"), (dispatch::Rows{{"queued"}})) << s.worker->out();
  s.probe("COM1", "pass");
  ASSERT_TRUE(wait_until(
      [&] { return !s.query("SELECT 1 FROM alerts WHERE state = 'acknowledged'").empty(); }, 60))
      << s.worker->out();
  EXPECT_NE(s.worker->out().find("modem COM1 passed its line check, back in rotation"),
            std::string::npos)
      << s.worker->out();
  const auto checks = s.query("SELECT ok_ms IS NOT NULL, failed_ms IS NOT NULL FROM line_checks");
  EXPECT_EQ(checks, (dispatch::Rows{{"1", "1"}}));
  EXPECT_TRUE(s.query("SELECT 1 FROM modem_rest").empty());
  // Checks go on while idle, never during a call.
  const size_t before = probe_runs(s.site).size();
  ASSERT_TRUE(wait_until([&] { return probe_runs(s.site).size() >= before + 2; }, 30));
  EXPECT_EQ(s.worker->stop(30), 0) << s.worker->out();
  const auto calls = dispatch_test::read_call_log(s.site.log());
  ASSERT_EQ(calls.size(), 1u);
  for (const ProbeRun& p : probe_runs(s.site))
    EXPECT_TRUE(p.end_ms < calls[0].start_ms || p.start_ms > calls[0].end_ms)
        << p.start_ms << "-" << p.end_ms << " during the call " << calls[0].start_ms << "-"
        << calls[0].end_ms;
}

// The outage's alert is not lost when the database is away as it begins.
TEST(LineCheck, AnAlertTheDatabaseDidNotTakeIsRaisedAtALaterFailure) {
  dispatch_test::PgCluster cluster;
  if (cluster.url().empty()) GTEST_SKIP() << cluster.skip_reason();
  LineCheckSite s({{"COM1", 1}}, true, cluster.new_database("checks"));
  s.probe("COM1", "pass");
  s.start();
  ASSERT_TRUE(wait_until(
      [&] { return !s.query("SELECT 1 FROM line_checks WHERE ok_ms IS NOT NULL").empty(); }, 30))
      << s.worker->out();
  s.db.reset();
  cluster.stop();
  s.probe("COM1", "fail");
  ASSERT_TRUE(wait_until(
      [&] { return s.worker->out().find("line check failed") != std::string::npos; }, 30))
      << s.worker->out();
  ASSERT_EQ(cluster.start(), "");
  s.db = dispatch_test::open_migrated(s.site.db());
  ASSERT_TRUE(wait_until([&] { return !s.query("SELECT 1 FROM alerts").empty(); }, 60))
      << s.worker->out();
  EXPECT_EQ(s.worker->stop(30), 0) << s.worker->out();
  EXPECT_EQ(s.query("SELECT list_name, state FROM alerts"), (dispatch::Rows{{"ops", "queued"}}));
}

TEST(LineCheck, AHangingCheckIsEndedAndFailsWhileTheOtherModemCalls) {
  LineCheckSite s({{"COM1", 1}, {"COM2", 0}}, false);
  s.probe("COM1", "hang");
  s.site.script("* $*$\n");
  s.start();
  // The worker's loop goes on while the probe hangs.
  ASSERT_TRUE(wait_until([&] { return s.worker->out().find("serving") != std::string::npos; }, 30));
  const int64_t id = s.site.submit({"--call", "7", "--say", "Disk full"},
                                   {"PATH=" + s.site.dir().at("bin") + ":/usr/bin:/bin"});
  ASSERT_TRUE(s.site.wait_state(id, "acknowledged", 30)) << s.worker->out();
  ASSERT_TRUE(wait_until(
      [&] { return !s.query("SELECT 1 FROM line_checks WHERE failed_ms IS NOT NULL").empty(); },
      90))
      << s.worker->out();
  EXPECT_EQ(s.query("SELECT reason FROM line_checks"),
            (dispatch::Rows{{"korva-probe took longer than 40 s"}}));
  // The next check, after the rest, hangs too; the worker's stop ends it.
  ASSERT_TRUE(wait_until(
      [&] { return dispatch_test::read_file(s.site.dir().at("starts.log")) == "COM1\nCOM1\n"; },
      30));
  EXPECT_EQ(s.worker->stop(30), 0) << s.worker->out();
}

// test-call against a running worker with the stand-in KORVA.
TEST(TestCall, ExitsZeroOnlyWhenTheCallIsAcknowledged) {
  struct Case {
    const char* script;
    int exit_code;
    std::string line_end;
  };
  const Case cases[] = {
      {"* $*$\n", 0, ": acknowledged ($*$ on COM1)\n"},
      {"* $A$\n", 1, ": exhausted ($A$ on COM1)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Site site;
    const std::string bin =
        dispatch_test::stand_in_korva_voice(site.dir(),
                                            "#!/bin/sh\nwhile [ \"$1\" != -- ]; do shift; done\n"
                                            "printf 'VOICE %s' \"$2\" > \"$3\"\n");
    const std::string path = "PATH=" + bin + ":/usr/bin:/bin";
    site.script(c.script);
    auto worker = site.serve({site.modem("COM1")}, {}, {path});
    const auto f = site.cli({"test-call", "--number", "4711", "--timeout", "60"});
    EXPECT_EQ(f.exit_code, c.exit_code) << f.out << f.err << worker->out();
    ASSERT_EQ(f.out.rfind("test call to 4711 (alert 1)", 0), 0u) << f.out;
    EXPECT_EQ(f.out.substr(f.out.find(')') + 1), c.line_end);
    const auto calls = dispatch_test::read_call_log(site.log());
    ASSERT_EQ(calls.size(), 1u);  // one round, one number
    EXPECT_EQ(calls[0].number, "4711");
    worker->signal(SIGTERM);
    EXPECT_EQ(worker->wait(30).exit_code, 0);
  }
}

TEST(TestCall, WithoutAWorkerItGivesUpAtTheTimeOutAndCancels) {
  Site site;
  const auto f = site.cli({"test-call", "--number", "4711", "--timeout", "1"});
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_EQ(f.out, "test call to 4711 (alert 1): no outcome within 1 s; cancelled\n");
  EXPECT_EQ(site.state(1), "cancelled");
  struct Usage {
    std::vector<std::string> args;
    const char* reason;
  };
  for (const Usage& u : {Usage{{"test-call"}, "--list NAME, or --number NUMBER"},
                         Usage{{"test-call", "--list", "oncall"}, "--list needs --config FILE"},
                         Usage{{"test-call", "--number", "1", "--timeout", "0"}, "--timeout"}}) {
    const auto bad = site.cli(u.args);
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_NE(bad.err.find(u.reason), std::string::npos) << bad.err;
  }
  // The list's first number, in the database the configuration file names.
  dispatch_test::write_file(site.dir().at("dispatch.toml"),
             "[database]\nurl = \"" + site.db() +
                 "\"\n[lists.oncall]\nnumbers = [\"555\", \"666\"]\n");
  const auto listed = dispatch_test::run({"test-call", "--config", site.dir().at("dispatch.toml"), "--list",
                           "oncall", "--timeout", "1"},
                          site.dir().path());
  EXPECT_EQ(listed.exit_code, 1) << listed.err;
  EXPECT_EQ(listed.out, "test call to 555 (alert 2): no outcome within 1 s; cancelled\n");
  const auto unknown = dispatch_test::run(
      {"test-call", "--config", site.dir().at("dispatch.toml"), "--list", "nobody"},
      site.dir().path());
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_NE(unknown.err.find("no call list 'nobody'"), std::string::npos) << unknown.err;
  // Nothing is stored for a number no modem could dial.
  const auto bad = site.cli({"test-call", "--number", "12;ATH"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.out.rfind("test call to 12;ATH: not a telephone number", 0), 0u) << bad.out;
  EXPECT_EQ(site.status(3), nlohmann::json());
}

}  // namespace
