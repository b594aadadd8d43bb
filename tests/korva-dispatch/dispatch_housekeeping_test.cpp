// The worker's chores on a clock the test moves: what must not happen yet is
// shown by moving time, not by waiting for it.
#include <gtest/gtest.h>

#include <string>

#include "korva-dispatch/base/clock.h"
#include "korva-dispatch/store/alert_store.h"
#include "korva-dispatch/store/heartbeat_store.h"
#include "korva-dispatch/worker/housekeeping.h"
#include "tests/support/dispatch_harness.h"

namespace {

using namespace dispatch;
using dispatch_test::open_migrated;
using dispatch_test::TempDir;

constexpr int64_t kEveryS = 60;
constexpr int64_t kStart = 1700000000000;  // a wall-clock time in ms

struct Site {
  TempDir dir;
  std::unique_ptr<Db> db = open_migrated("sqlite:" + dir.at("alerts.db"));
  AlertStore store{*db, LeaseClock::caller};
  ManualClock clock{kStart};
  ServeOptions options;

  Site() {
    CallList ops;
    ops.name = "ops";
    ops.numbers = {"500"};
    options.routing.lists["ops"] = ops;
    options.routing.heartbeats.push_back({"watchdog", kEveryS, "ops", "The watchdog is silent."});
  }
  int64_t alerts() { return as_int(db->query("SELECT COUNT(*) FROM alerts").at(0).at(0)); }
  // Turns as the worker's loop would, once a second for `ms`; whether any
  // turn asked for a look at the calls.
  bool run_for(Housekeeping& chores, int64_t ms) {
    bool wanted = false;
    for (int64_t t = 0; t < ms; t += 1000) {
      clock.advance(1000);
      wanted = chores.turn() || wanted;
    }
    return wanted;
  }
};

TEST(Housekeeping, AHeartbeatIsRaisedOnceWhenItsTimeHasPassed) {
  Site site;
  Housekeeping chores(site.options, site.store, site.clock, "here:1", {});
  ASSERT_TRUE(record_beat(*site.db, "watchdog", kStart).ok());
  EXPECT_FALSE(site.run_for(chores, (kEveryS - 5) * 1000));
  EXPECT_EQ(site.alerts(), 0) << "not yet overdue";
  EXPECT_TRUE(site.run_for(chores, 10 * 1000));
  EXPECT_EQ(site.alerts(), 1) << "overdue";
  EXPECT_FALSE(site.run_for(chores, 3 * kEveryS * 1000));
  EXPECT_EQ(site.alerts(), 1) << "raised since the last beat: not again";
  ASSERT_TRUE(record_beat(*site.db, "watchdog", site.clock.wall_ms()).ok());
  EXPECT_TRUE(site.run_for(chores, (kEveryS + 5) * 1000));
  EXPECT_EQ(site.alerts(), 2) << "a new beat, a new expiry";
}

TEST(Housekeeping, AHeartbeatThatNeverBeatIsTimedFromTheStart) {
  Site site;
  Housekeeping chores(site.options, site.store, site.clock, "here:1", {});
  EXPECT_FALSE(site.run_for(chores, (kEveryS - 5) * 1000));
  EXPECT_EQ(site.alerts(), 0);
  EXPECT_TRUE(site.run_for(chores, 10 * 1000));
  EXPECT_EQ(site.alerts(), 1);
}

}  // namespace
