// When the line checks run, on a clock the test moves: a check that is not
// due yet is shown by moving time, not by waiting for it. The "probe" is a
// child that ends at once with the exit code the step asks for.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <memory>
#include <string>

#include "korva-dispatch/base/clock.h"
#include "korva-dispatch/store/alert_store.h"
#include "korva-dispatch/worker/line_check_runner.h"
#include "korva-dispatch/worker/rotation.h"
#include "tests/support/dispatch_harness.h"

namespace {

using namespace dispatch;
using dispatch_test::open_migrated;
using dispatch_test::TempDir;

constexpr int64_t kEveryS = 60;
constexpr int64_t kFirstRestMs = 30 * 1000;
constexpr int64_t kStart = 1700000000000;  // a wall-clock time in ms

// A child that has ended, not yet reaped: the runner's waitpid finds it.
pid_t ended_child(int code) {
  const pid_t pid = fork();
  if (pid == 0) _exit(code);
  siginfo_t info{};
  waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  return pid;
}

struct Site {
  TempDir dir;
  std::unique_ptr<Db> db = open_migrated("sqlite:" + dir.at("alerts.db"));
  AlertStore store{*db, LeaseClock::caller};
  ManualClock clock{kStart};
  ServeOptions options;
  Rotation rotation{3, kFirstRestMs, 3600 * 1000};
  int starts = 0;
  int exit_code = 0;  // what the next probe ends with

  Site() {
    ModemConf modem;
    modem.dir = dir.path();
    modem.device = "ttyCHECK";
    modem.line_check_s = kEveryS;
    options.modems.push_back(modem);
    options.programs.korva_probe = "korva-probe";
  }
  LineCheckRunner runner() {
    return LineCheckRunner(options, *db, store, rotation, clock, "here", "here:1",
                           [this](const ModemConf&, const std::string&) -> Outcome<pid_t> {
                             ++starts;
                             return ended_child(exit_code);
                           });
  }
};

TEST(LineCheckRunner, ChecksAnIdleModemWhenItsCheckIsDue) {
  struct Step {
    const char* what;
    int64_t advance_ms;
    bool idle;
    int exit_code;  // of the probe, if started
    bool started;
    bool failed_after;
  };
  const Step steps[] = {
      {"the first check at once", 0, true, 0, true, false},
      {"not before its interval", kEveryS * 1000 - 1000, true, 0, false, false},
      {"due after its interval", 1000, true, 0, true, false},
      {"not on a modem in a call", kEveryS * 1000, false, 0, false, false},
      {"once the call is over", 0, true, 1, true, true},
      {"a failed modem waits for its rest", kFirstRestMs - 1000, true, 0, false, true},
      {"checked when the rest is over", 1000, true, 0, true, false},
      {"and then every interval again", kEveryS * 1000, true, 0, true, false},
  };
  Site site;
  LineCheckRunner checks = site.runner();
  EXPECT_TRUE(checks.waits_for_first(0));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    site.clock.advance(step.advance_ms);
    site.exit_code = step.exit_code;
    const int before = site.starts;
    (void)checks.start_due([&](std::size_t) { return step.idle; });
    EXPECT_EQ(site.starts - before, step.started ? 1 : 0);
    EXPECT_EQ(checks.running(0), step.started);
    EXPECT_EQ(checks.reap(false), step.started);
    EXPECT_EQ(checks.running(), 0);
    EXPECT_EQ(checks.failed(0), step.failed_after);
    EXPECT_FALSE(checks.waits_for_first(0));
  }
}

}  // namespace
