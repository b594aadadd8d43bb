/*
 * Runs /bin/sh scripts through run_process and Process and checks the split streams, exit status
 * and signal, the time limit, large and lingering output, working folder and environment, waiting
 * for text, and the status of a program that cannot start.
 */
#include "tests/support/process_run.h"

#include <gtest/gtest.h>

#include <csignal>

#include "tests/support/temp_dir.h"

namespace testkit {
namespace {

ProcessResult sh(const std::string& script, const ProcessOptions& options = {},
                 double timeout_s = 30) {
  return run_process("/bin/sh", {"-c", script}, options, timeout_s);
}

TEST(ProcessRun, KeepsStandardOutputAndErrorApartWithTheExitStatus) {
  const ProcessResult r = sh("printf out; printf err >&2; exit 3");
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "err");
}

TEST(ProcessRun, KillsTheProgramAtTheTimeLimit) {
  // exec makes sleep itself the killed process; ended by a signal, the run reports exit_code -1.
  const ProcessResult r = sh("printf before; exec sleep 30", {}, 0.3);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.term_signal, SIGKILL);
  EXPECT_EQ(r.out, "before");
  EXPECT_LT(r.seconds, 5);
}

// Nothing blocks on a full pipe, and a descendant that keeps the pipes open
// does not keep the run waiting.
TEST(ProcessRun, ReadsLargeOutputAndDoesNotWaitForDescendants) {
  const ProcessResult big = sh("head -c 1000000 /dev/zero");
  EXPECT_EQ(big.exit_code, 0);
  EXPECT_EQ(big.out.size(), 1000000u);

  const double start = steady_s();
  // The background sleep inherits the pipes and holds them for 3 s; the run returns after the
  // reader's 0.5 s grace, well under 2.5 s.
  const ProcessResult r = sh("sleep 3 & echo started");
  EXPECT_LT(steady_s() - start, 2.5);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "started\n");
}

TEST(ProcessRun, RunsInTheFolderWithTheAddedEnvironment) {
  const TempDir dir;
  setenv("PROCESS_RUN_TEST_A", "old", 1);
  // The options are cwd, env and before_exec in that order; the added A replaces the inherited
  // "old".
  const ProcessResult r =
      sh("printf '%s %s %s' \"$PROCESS_RUN_TEST_A\" \"$PROCESS_RUN_TEST_B\" \"$PWD\"",
         {dir.path(), {"PROCESS_RUN_TEST_A=new", "PROCESS_RUN_TEST_B=b"}, {}});
  unsetenv("PROCESS_RUN_TEST_A");
  EXPECT_EQ(r.out, "new b " + dir.path());
}

TEST(ProcessRun, WaitsForTextOnStandardOutput) {
  Process p("/bin/sh", {"-c", "sleep 0.2; echo ready; exec sleep 30"});
  EXPECT_TRUE(p.wait_for_stdout("ready", 10));
  EXPECT_TRUE(p.running());
  EXPECT_TRUE(p.signal(SIGTERM));
  const ProcessResult r = p.wait(10);
  EXPECT_EQ(r.term_signal, SIGTERM);
  // Once wait has reaped it, signal no longer finds it running.
  EXPECT_FALSE(p.signal(SIGTERM));
}

TEST(ProcessRun, AProgramThatCannotBeRunExitsWith127) {
  // execve fails in the child, which then ends with 127.
  EXPECT_EQ(run_process("/nonexistent/program", {}).exit_code, 127);
}

}  // namespace
}  // namespace testkit
