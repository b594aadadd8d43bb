// Several workers sharing one database: PostgreSQL across hosts, SQLite on one.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>

#include "korva-dispatch/base/iso_time.h"
#include "korva-dispatch/store/schema.h"
#include "tests/support/dispatch_site.h"

namespace {

using namespace dispatch_test;
using dispatch::AlertStore;
using dispatch::NewAlert;
using nlohmann::json;

// Returns an empty string when the shared cluster has no URL, and each caller treats that as the
// cue to skip; otherwise it returns a fresh database under the given name, so each test works on
// its own data.
std::string database(const std::string& name) {
  PgCluster& cluster = shared_cluster();
  return cluster.url().empty() ? "" : cluster.new_database(name);
}

// Makes count modem folders named COM<first> to COM<first+count-1>. For example, (1, 4) gives COM1
// to COM4 and (5, 4) gives COM5 to COM8, so two workers built from these never share a device.
std::vector<std::string> modems(Site& site, int first, int count) {
  std::vector<std::string> dirs;
  for (int i = first; i < first + count; ++i) dirs.push_back(site.modem("COM" + std::to_string(i)));
  return dirs;
}

// Two workers of four modems each work through 200 alerts of the same database.
void share_alerts(const std::string& url) {
  // One site, and so one call log, serves both workers, which lets the checks below see every call
  // either worker made.
  Site site(url);
  // Every third alert's first number does not answer; its second acknowledges.
  std::string script = "* $*$ 30\n";
  std::vector<NewAlert> alerts(200);
  for (int i = 0; i < 200; ++i) {
    // Each alert gets two numbers no other alert uses, 100000+i and 200000+i, so any number seen
    // twice in the call log is a call made twice.
    alerts[i].calls = {std::to_string(100000 + i), std::to_string(200000 + i)};
    alerts[i].message = "message " + std::to_string(i);
    alerts[i].gap_s = 0;
    // The condition holds for i = 0, 3, ..., 198, which is 67 alerts. That is where the 200 + 67
    // call count checked below comes from.
    if (i % 3 == 0) script += std::to_string(100000 + i) + " $A$ 30\n";
  }
  site.script(script);
  {
    // The alerts are stored in one batch through a connection held only inside this block, before
    // any worker starts.
    auto db = dispatch_test::open_migrated(url);
    // The test stops unless all 200 alerts come back from the batch submit.
    ASSERT_EQ(ok(AlertStore(*db).submit_all(alerts, dispatch::now_ms())).size(), 200u);
  }
  auto first = site.serve(modems(site, 1, 4));
  auto second = site.serve(modems(site, 5, 4));
  auto db = ok(dispatch::open_db(url));
  AlertStore store(*db);
  // Polls through a separate connection, for up to 180 s, until the count of acknowledged alerts
  // reaches all 200.
  ASSERT_TRUE(wait_until(
      [&] {
        const auto rows = db->query("SELECT COUNT(*) FROM alerts WHERE state = 'acknowledged'");
        return dispatch::as_int(rows[0][0]) == 200;
      },
      180));
  // Each worker is asked to stop with SIGTERM and must exit with code 0.
  for (auto* w : {first.get(), second.get()}) {
    w->signal(SIGTERM);
    EXPECT_EQ(w->wait(30).exit_code, 0);
  }

  const auto calls = read_call_log(site.log());
  // 200 answered calls that acknowledge, plus the 67 first numbers that do not answer.
  EXPECT_EQ(calls.size(), 200u + 67u) << "every call made once";
  std::map<std::string, int> per_number;
  std::map<std::string, std::vector<LoggedCall>> per_device;
  for (const auto& c : calls) {
    ++per_number[c.number];
    per_device[c.device].push_back(c);
  }
  // Each number appears exactly once, so neither worker dialled a number the other had already
  // called.
  for (const auto& [number, n] : per_number)
    EXPECT_EQ(n, 1) << number << " called " << n << " times";
  // All eight devices, COM1 to COM8, appear in the log.
  EXPECT_EQ(per_device.size(), 8u) << "every modem kept busy";
  for (auto& [device, list] : per_device) {
    // Sorted by start time, each call on a device must end before the next one on that device
    // begins.
    std::sort(list.begin(), list.end(),
              [](const LoggedCall& a, const LoggedCall& b) { return a.start_ms < b.start_ms; });
    for (size_t i = 1; i < list.size(); ++i)
      EXPECT_LE(list[i - 1].end_ms, list[i].start_ms) << device << " double-booked";
  }
  for (const auto& alert : ok(store.load_all())) {
    // Alert ids start at 1, so id = i + 1. For example, id 4 gives (4-1) % 3 == 0, which is i = 3,
    // an alert whose first number does not answer, so it has two attempts.
    const size_t expected = (alert.id - 1) % 3 == 0 ? 2 : 1;
    ASSERT_EQ(alert.attempts.size(), expected) << alert.id;
    for (const auto& a : alert.attempts) {
      EXPECT_FALSE(a.interrupted);
      EXPECT_TRUE(a.end_ms.has_value());
    }
    // One call at a time per alert.
    if (expected == 2) {
      // The retry of an alert must start no earlier than its first attempt ended.
      EXPECT_LE(*alert.attempts[0].end_ms, alert.attempts[1].start_ms);
    }
    // The last attempt of every alert carries the acknowledging marker from the script's default
    // line.
    EXPECT_EQ(alert.attempts.back().marker, "$*$");
  }
}

TEST(Postgres, TwoWorkersShare200AlertsOnFourModemsEach) {
  const std::string url = database("shared");
  if (url.empty()) GTEST_SKIP() << shared_cluster().skip_reason();
  share_alerts(url);
}

// The same scenario as the PostgreSQL test, with a SQLite file in a temporary directory that both
// workers open.
TEST(Sqlite, TwoWorkersOnOneHostShare200Alerts) {
  TempDir dir;
  share_alerts("sqlite:" + dir.at("alerts.db"));
}

TEST(Postgres, AKilledWorkersCallIsRetriedByAnotherAfterTheLease) {
  const std::string url = database("killed");
  if (url.empty()) GTEST_SKIP() << shared_cluster().skip_reason();
  Site site(url);
  write_file(site.dir().at("msg"), "m");
  // Long beside the time it takes to see the call start on a loaded machine.
  site.script("* $*$ 8000\n");
  const int64_t id = site.submit({"--call", "555", "--message", site.dir().at("msg")});
  // The first worker gets a lease of 2 and only COM1, so the first attempt is known to be made on
  // COM1.
  auto doomed = site.serve(modems(site, 1, 1), {"--lease", "2"});
  // Waits until the first attempt is recorded, then 500 ms more so that the call is under way
  // before the kill.
  ASSERT_TRUE(wait_until([&] { return !site.status(id)["attempts"].empty(); }, 20));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // SIGKILL gives the worker no chance to end its attempt or give up its claim, so only the lease
  // running out frees the alert.
  doomed->signal(SIGKILL);
  doomed->wait(10);
  const auto killed_at = std::chrono::steady_clock::now();
  // The second worker has only COM2, so a retry on COM2 can only come from it.
  auto other = site.serve(modems(site, 2, 1), {"--lease", "2"});
  ASSERT_TRUE(site.wait_state(id, "acknowledged", 30));
  // The retry must come at least 1 s after the kill, so it was not taken up at once.
  EXPECT_GE(std::chrono::steady_clock::now() - killed_at, std::chrono::milliseconds(1000))
      << "not before the lease ran out";
  other->signal(SIGTERM);
  EXPECT_EQ(other->wait(30).exit_code, 0);

  const json s = site.status(id);
  ASSERT_EQ(s["attempts"].size(), 2u) << s.dump(2);
  EXPECT_EQ(s["attempts"][0]["device"], "COM1");
  // The killed attempt is marked interrupted and still given an end time.
  EXPECT_EQ(s["attempts"][0]["interrupted"], true);
  EXPECT_NE(s["attempts"][0]["end"], nullptr);
  EXPECT_EQ(s["attempts"][1]["device"], "COM2");
  EXPECT_EQ(s["attempts"][1]["number"], "555");
  EXPECT_EQ(s["attempts"][1]["interrupted"], false);
  EXPECT_EQ(s["attempts"][1]["marker"], "$*$");
  // The killed worker's KORVA ended with it, before the retry began.
  const auto calls = read_call_log(site.log());
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].device, "COM1");
  // The killed call lasted under 7000 ms, against the 8000 the script gives it.
  EXPECT_LT(calls[0].end_ms - calls[0].start_ms, 7000) << "cut short, not run to its end";
  // The killed call ended before the retry started.
  EXPECT_LE(calls[0].end_ms, calls[1].start_ms) << "never made twice at the same time";
}

// One of two workers stalls (SIGSTOP) for longer than its lease while its
// call runs: the other must not dial the same number while that call is
// still on the line.
void stall_one_of_two(const std::string& url) {
  Site site(url);
  write_file(site.dir().at("msg"), "m");
  site.script("* $*$ 6000\n");
  const int64_t id = site.submit({"--call", "555", "--message", site.dir().at("msg")});
  // The worker to be stalled starts alone, so it is the one that takes the call. The other worker
  // starts only once that attempt is recorded.
  auto stalled = site.serve(modems(site, 1, 1), {"--lease", "2"});
  ASSERT_TRUE(wait_until([&] { return !site.status(id)["attempts"].empty(); }, 20));
  auto other = site.serve(modems(site, 2, 1), {"--lease", "2"});
  // SIGSTOP freezes the worker for 5 s, longer than its lease of 2, while its call is still
  // running, and SIGCONT then resumes it.
  stalled->signal(SIGSTOP);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  stalled->signal(SIGCONT);
  EXPECT_TRUE(site.wait_state(id, "acknowledged", 30)) << site.status(id).dump(2);
  // Leaves a further second for any late call to show in the log before both workers stop.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (auto* w : {stalled.get(), other.get()}) {
    w->signal(SIGTERM);
    EXPECT_EQ(w->wait(30).exit_code, 0);
  }
  const auto calls = read_call_log(site.log());
  // Checks every pair of logged calls, whatever their device, and each pair must not overlap in
  // time.
  for (size_t i = 0; i < calls.size(); ++i)
    for (size_t j = i + 1; j < calls.size(); ++j)
      EXPECT_TRUE(calls[i].end_ms <= calls[j].start_ms || calls[j].end_ms <= calls[i].start_ms)
          << "555 called on " << calls[i].device << " and " << calls[j].device << " at once";
}

TEST(Postgres, AStalledWorkersRunningCallIsNotDialledAgainMeanwhile) {
  const std::string url = database("stalled");
  if (url.empty()) GTEST_SKIP() << shared_cluster().skip_reason();
  stall_one_of_two(url);
}

TEST(Sqlite, AStalledWorkersRunningCallIsNotDialledAgainMeanwhile) { stall_one_of_two(""); }

}  // namespace
