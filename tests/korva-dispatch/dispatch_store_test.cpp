// The alert store's transactions, on SQLite and on PostgreSQL alike.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "korva-dispatch/store/alert_store.h"
#include "korva-dispatch/base/iso_time.h"
#include "korva-dispatch/store/schema.h"
#include "tests/support/dispatch_harness.h"

namespace {

using namespace dispatch;
using dispatch_test::ok;
using dispatch_test::TempDir;

// Lease length in milliseconds given to claim and renew.
constexpr int64_t kLease = 30000;

// Runs each case once on SQLite and once on PostgreSQL, and skips the PostgreSQL runs when no
// shared cluster is available. A static counter gives every PostgreSQL case its own new database,
// so rows never carry over between cases.
class Store : public ::testing::TestWithParam<Dialect> {
 protected:
  void SetUp() override {
    if (GetParam() == Dialect::sqlite) {
      url_ = "sqlite:" + dir_.at("alerts.db");
    } else {
      auto& cluster = dispatch_test::shared_cluster();
      if (cluster.url().empty()) GTEST_SKIP() << cluster.skip_reason();
      static int n = 0;
      url_ = cluster.new_database("store_" + std::to_string(++n));
    }
    db_ = dispatch_test::open_migrated(url_);
    // These cases step through time of their own.
    store_ = std::make_unique<AlertStore>(*db_, LeaseClock::caller);
  }

  // Submits at time 1000 by default. The message is built with length 6 because it begins with a
  // zero byte.
  int64_t submit(std::vector<std::string> calls, int64_t rounds = 3, int64_t gap = 0,
                 int64_t at = 1000) {
    NewAlert a;
    a.calls = std::move(calls);
    a.message = std::string("\x00\x10\x03msg", 6);
    a.rounds = rounds;
    a.gap_s = gap;
    return ok(store_->submit(a, at));
  }
  // Claims for worker "w" with a kLease lease. nullopt means nothing may be called on that device
  // at that time.
  std::optional<Claim> claim(int64_t at, const std::string& device = "COM1") {
    return ok(store_->claim("w", device, at, kLease));
  }
  // AttemptEnd takes the end time, the marker, the exit code and whether the call acknowledged.
  // fail ends with "$A$" and acknowledge with "$12*$".
  void fail(const Claim& c, int64_t at, const std::string& marker = "$A$") {
    ok(store_->record(c.attempt_id, AttemptEnd{at, marker, 0, false}));
  }
  void acknowledge(const Claim& c, int64_t at) {
    ok(store_->record(c.attempt_id, AttemptEnd{at, "$12*$", 0, true}));
  }
  std::optional<AlertView> load(int64_t id) { return ok(store_->load(id)); }
  CancelResult cancel(int64_t id) { return ok(store_->cancel(id)); }
  int expire_leases(int64_t at) { return ok(store_->expire_leases(at)); }
  // value() throws if no alert has that id.
  AlertState state(int64_t id) { return load(id).value().state; }

  TempDir dir_;
  std::string url_;
  std::unique_ptr<Db> db_;
  std::unique_ptr<AlertStore> store_;
};

// Time moves 10 ms per call, and while a call runs a second claim for the same alert fails. Two
// numbers over two rounds give four calls, and the ASSERT_LT stops the loop if claims never run
// out.
TEST_P(Store, CallsTheNumbersInTurnUntilTheRoundsAreSpent) {
  const int64_t id = submit({"111", "222"}, 2);
  EXPECT_EQ(state(id), AlertState::queued);
  std::vector<std::string> called;
  int64_t t = 2000;
  while (auto c = claim(t)) {
    EXPECT_EQ(state(id), AlertState::calling);
    EXPECT_FALSE(claim(t)) << "one call at a time per alert";
    called.push_back(c->number);
    fail(*c, t += 10);
    ASSERT_LT(called.size(), 10u);
  }
  EXPECT_EQ(called, (std::vector<std::string>{"111", "222", "111", "222"}));
  EXPECT_EQ(state(id), AlertState::exhausted);
  const auto view = load(id);
  ASSERT_EQ(view->attempts.size(), 4u);
  EXPECT_EQ(view->attempts[3].marker, "$A$");
  EXPECT_EQ(view->attempts[3].exit_code, 0);
  EXPECT_EQ(view->attempts[3].device, "COM1");
  EXPECT_FALSE(view->attempts[3].interrupted);
}

TEST_P(Store, AnAcknowledgementEndsTheAlert) {
  const int64_t id = submit({"111", "222", "333"});
  fail(*claim(2000), 2100);
  const auto second = claim(2100);
  EXPECT_EQ(second->number, "222");
  acknowledge(*second, 2200);
  EXPECT_EQ(state(id), AlertState::acknowledged);
  // After the acknowledgement nothing is claimable even much later, and the third number is never
  // called.
  EXPECT_FALSE(claim(999999));
  EXPECT_EQ(load(id)->attempts.size(), 2u);
}

TEST_P(Store, TheGapRunsFromTheEndOfOneCallToTheNext) {
  submit({"111", "222"}, 3, 30);
  // The 30 s gap counts from the end of the first call at 5000, so the next claim opens at 35000,
  // not at 2000 + 30000. 34999 is one ms too early.
  fail(*claim(2000), 5000);
  EXPECT_FALSE(claim(34999));
  const auto next = claim(35000);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->number, "222");
}

TEST_P(Store, AlertsShareTheModemsInTheirOrder) {
  const int64_t a = submit({"1"}, 1, 0, 1000), b = submit({"2"}, 1, 0, 1001);
  // The alert submitted first goes to the first device that asks. COM3 gets nothing, since each
  // alert already has its one running call.
  const auto first = claim(2000, "COM1"), second = claim(2000, "COM2");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->alert_id, a);
  EXPECT_EQ(second->alert_id, b);
  EXPECT_FALSE(claim(2000, "COM3"));
}

TEST_P(Store, TheMessageIsKeptByteForByte) {
  NewAlert say;
  say.calls = {"9"};
  say.say = "Disk full on \"db1\"";
  submit({"1"});
  ASSERT_GT(ok(store_->submit(say, 1001)), 0);
  // A claim carries exactly one of message and say, as submitted, and the zero byte at the start
  // of the message survives the database.
  const auto bytes = claim(2000), text = claim(2000);
  EXPECT_EQ(bytes->message, std::string("\x00\x10\x03msg", 6));
  EXPECT_FALSE(bytes->say);
  EXPECT_EQ(text->say, "Disk full on \"db1\"");
  EXPECT_FALSE(text->message);
}

// Cancelling a queued alert a second time reports already_cancelled. A call running when its alert
// is cancelled still decides the end state. Acknowledging it leaves the alert acknowledged, and a
// later cancel reports already_ended. A failed end leaves the alert cancelled with nothing more to
// call.
TEST_P(Store, CancelStopsFurtherCallsButNotTheRunningOne) {
  const int64_t queued = submit({"1"});
  EXPECT_EQ(cancel(queued), CancelResult::cancelled);
  EXPECT_EQ(cancel(queued), CancelResult::already_cancelled);
  EXPECT_FALSE(claim(2000));

  const int64_t acked = submit({"2", "3"}, 3, 0, 3000);
  const auto running = claim(4000);
  EXPECT_EQ(cancel(acked), CancelResult::cancelled);
  acknowledge(*running, 4500);
  EXPECT_EQ(state(acked), AlertState::acknowledged) << "the running call acknowledged";
  EXPECT_EQ(cancel(acked), CancelResult::already_ended);

  const int64_t failed = submit({"4", "5"}, 3, 0, 5000);
  const auto last = claim(6000);
  EXPECT_EQ(cancel(failed), CancelResult::cancelled);
  fail(*last, 6500);
  EXPECT_EQ(state(failed), AlertState::cancelled);
  EXPECT_FALSE(claim(99999));
  EXPECT_EQ(cancel(424242), CancelResult::not_found);
}

TEST_P(Store, AnExpiredLeaseIsRecordedAsInterruptedAndTheCallRetried) {
  const int64_t id = submit({"111", "222"}, 1);
  const auto lost = claim(2000);
  // At exactly 2000 + kLease the lease has not run out; it expires only once the time passes its
  // end. Renewing at 32000 moves the end to 62000, so 32001 expires nothing and the held call
  // blocks a claim, while 62001 expires it. The interrupted attempt ends at the expiry time and is
  // retried with the same number on any device. It is not counted, so one round still reaches 222,
  // with three attempts in all.
  EXPECT_EQ(expire_leases(2000 + kLease), 0) << "the lease still runs";
  ok(store_->renew(lost->attempt_id, 2000 + kLease, kLease));
  EXPECT_EQ(expire_leases(2001 + kLease), 0) << "renewed";
  EXPECT_FALSE(claim(2001 + kLease));
  EXPECT_EQ(expire_leases(2001 + 2 * kLease), 1);
  const auto retry = claim(2001 + 2 * kLease, "COM2");
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->number, "111") << "the same call again";
  fail(*retry, 90000);
  const auto next = claim(90000);
  ASSERT_TRUE(next) << "the interrupted call does not count against the rounds";
  EXPECT_EQ(next->number, "222");
  fail(*next, 91000);
  EXPECT_EQ(state(id), AlertState::exhausted);
  const auto view = load(id);
  ASSERT_EQ(view->attempts.size(), 3u);
  EXPECT_TRUE(view->attempts[0].interrupted);
  EXPECT_EQ(view->attempts[0].end_ms, 2001 + 2 * kLease);
  EXPECT_FALSE(view->attempts[1].interrupted);
}

TEST_P(Store, ALateAcknowledgementAfterALostLeaseStillCounts) {
  const int64_t id = submit({"111"});
  const auto slow = claim(2000);
  // The first call's lease runs out at 33000 and its number is claimed again. The late
  // acknowledgement of the first call still ends the alert, the retry's later failure changes
  // nothing, and the interrupted attempt keeps its marker.
  EXPECT_EQ(expire_leases(3000 + kLease), 1);
  const auto retry = claim(3000 + kLease);
  acknowledge(*slow, 3100 + kLease);
  EXPECT_EQ(state(id), AlertState::acknowledged);
  fail(*retry, 3200 + kLease);
  EXPECT_EQ(state(id), AlertState::acknowledged);
  EXPECT_FALSE(claim(999999));
  const auto view = load(id);
  EXPECT_TRUE(view->attempts[0].interrupted);
  EXPECT_EQ(view->attempts[0].marker, "$12*$");
}

TEST_P(Store, TheSchemaIsMigratedOnceAndANewerOneRefused) {
  // A second migrate changes nothing, and the row count of schema_version still equals
  // kSchemaVersion. Once a higher version is recorded, migrate refuses the database.
  ok(migrate(*db_));  // again: nothing to do
  EXPECT_EQ(as_int(db_->query("SELECT COUNT(*) FROM schema_version")[0][0]), kSchemaVersion);
  db_->query("INSERT INTO schema_version (version) VALUES (?)", {int64_t{kSchemaVersion + 1}});
  const auto refused = migrate(*db_);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("newer than this program's"), std::string::npos)
      << refused.error();
}

// A state text this program never writes is reported, not shown or acted on.
TEST_P(Store, AnUnknownStoredStateIsAFault) {
  const int64_t id = submit({"1"});
  // With a state this program does not know, load, load_all and cancel all fail rather than treat
  // the alert as any known state.
  db_->query("UPDATE alerts SET state = 'paused' WHERE id = ?", {id});
  const auto view = store_->load(id);
  ASSERT_FALSE(view);
  EXPECT_NE(view.error().find("unknown state 'paused'"), std::string::npos) << view.error();
  EXPECT_FALSE(store_->load_all());
  EXPECT_FALSE(store_->cancel(id));
}

// The texts the database holds are the ones status prints and scripts read.
TEST_P(Store, StatesAreStoredAsTheirText) {
  const int64_t id = submit({"1"}, 1);
  const auto stored = [&] {
    // value_or("") turns a missing cell value into empty text.
    return db_->query("SELECT state FROM alerts WHERE id = ?", {id}).at(0).at(0).value_or("");
  };
  EXPECT_EQ(stored(), "queued");
  const auto c = claim(2000);
  EXPECT_EQ(stored(), "calling");
  fail(*c, 2100);
  EXPECT_EQ(stored(), "exhausted");
}

// Eight connections storing alerts as fast as they can never pass the
// limit of alerts not yet ended between them.
TEST_P(Store, TheLiveAlertLimitHoldsForConnectionsAtOnce) {
  // Eight threads, each with its own connection, try 25 submits apiece, 200 in all, against a
  // limit of 20. submit_within fails only on an error and yields nullopt when the limit leaves no
  // room. Exactly 20 stored and no failures therefore show that the limit held across connections.
  constexpr int64_t kLimit = 20;
  std::vector<std::thread> threads;
  std::atomic<int> stored{0}, failed{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      const auto db = ok(open_db(url_));
      AlertStore store(*db);
      NewAlert a;
      a.calls = {"1"};
      a.message = "m";
      for (int i = 0; i < 25; ++i) {
        const auto ids = store.submit_within({a}, 1000, kLimit);
        if (!ids)
          ++failed;
        else if (*ids)
          ++stored;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(stored, kLimit);
  EXPECT_EQ(ok(store_->load_all()).size(), static_cast<size_t>(kLimit));
  // An alert that ended makes room for one more, and only one.
  EXPECT_EQ(cancel(1), CancelResult::cancelled);
  NewAlert a;
  a.calls = {"2"};
  a.message = "m";
  EXPECT_TRUE(ok(store_->submit_within({a, a}, 2000, kLimit)) == std::nullopt) << "all or none";
  EXPECT_TRUE(ok(store_->submit_within({a}, 2000, kLimit)));
  EXPECT_FALSE(ok(store_->submit_within({a}, 2000, kLimit)));
}

INSTANTIATE_TEST_SUITE_P(Databases, Store, ::testing::Values(Dialect::sqlite, Dialect::postgres),
                         [](const auto& info) {
                           // Names the instances so the test output reads SQLite or PostgreSQL.
                           return info.param == Dialect::sqlite ? "SQLite" : "PostgreSQL";
                         });

// True once `store` expired one lease, polled with its clock at `now`: a
// closed session's locks go a moment after it.
bool wait_until_expired(AlertStore& store, int64_t now) {
  // Polls for up to 10 with worker name "b" until exactly one lease has expired.
  return dispatch_test::wait_until([&] { return ok(store.expire_leases(now, "b")) == 1; }, 10);
}

// Workers on hosts whose clocks differ: on PostgreSQL a lease is set and
// judged by the server's clock, so a host an hour ahead expires nobody's
// running call, and one an hour behind keeps no lease that ran out.
TEST(PostgresLeases, RunOnTheServersClock) {
  auto& cluster = dispatch_test::shared_cluster();
  if (cluster.url().empty()) GTEST_SKIP() << cluster.skip_reason();
  const std::string url = cluster.new_database("lease_clock");
  auto db_a = dispatch_test::open_migrated(url);
  const auto db_b = ok(open_db(url));
  AlertStore a(*db_a), b(*db_b);
  // Worker a claims at its own now with a 30 s lease. b expiring from an hour ahead and a renewing
  // from an hour behind change nothing, since the server's clock decides. After a renewal to 1 ms
  // and a 50 ms wait the lease has run out, yet b still expires nothing while a's session is open.
  // Closing a's connection then lets b expire it, even with a clock an hour behind.
  const int64_t now = now_ms(), hour = 3600 * 1000;
  NewAlert alert;
  alert.calls = {"111"};
  alert.message = "m";
  ok(a.submit(alert, now - 1000));
  const auto held = ok(a.claim("a", "COM1", now, kLease));
  ASSERT_TRUE(held);
  EXPECT_EQ(ok(b.expire_leases(now + hour, "b")), 0) << "b's clock runs an hour ahead";
  EXPECT_TRUE(ok(a.renew(held->attempt_id, now - hour, kLease)));
  EXPECT_EQ(ok(b.expire_leases(now + hour, "b")), 0) << "renewed from a clock an hour behind";
  EXPECT_TRUE(ok(a.renew(held->attempt_id, now + hour, 1)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ok(b.expire_leases(now - hour, "b")), 0) << "a's session still holds the call";
  db_a.reset();  // a's process ends
  EXPECT_TRUE(wait_until_expired(b, now - hour)) << "run out, though b's clock is behind";
  const auto view = ok(b.load(held->alert_id));
  ASSERT_EQ(view->attempts.size(), 1u);
  EXPECT_TRUE(view->attempts[0].interrupted);
}

TEST(PostgresConnection, ACutConnectionIsMadeAgain) {
  auto& cluster = dispatch_test::shared_cluster();
  if (cluster.url().empty()) GTEST_SKIP() << cluster.skip_reason();
  const std::string url = cluster.new_database("cut");
  auto db = ok(open_db(url));
  // pg_backend_pid names this connection's server process, and pg_terminate_backend, sent from a
  // second connection, ends it.
  const int64_t pid = as_int(db->query("SELECT pg_backend_pid()")[0][0]);
  ok(open_db(url))->query("SELECT pg_terminate_backend(?)", {pid});
  // A statement on its own is sent again on a new connection at once.
  EXPECT_EQ(db->query("SELECT 1").at(0).at(0), "1");
  // Inside a transaction the transaction is lost: that is reported, and the
  // connection is good again for the next one.
  const int64_t again = as_int(db->query("SELECT pg_backend_pid()")[0][0]);
  db->begin();
  ok(open_db(url))->query("SELECT pg_terminate_backend(?)", {again});
  EXPECT_THROW(db->query("SELECT 1"), DbError);
  EXPECT_THROW(db->commit(), DbError);
  EXPECT_EQ(db->query("SELECT 1").at(0).at(0), "1");
}

TEST(DatabaseUrl, RefusesWhatIsNeitherSqliteNorPostgres) {
  struct Case {
    const char* url;
    const char* reason;
  };
  // Only "sqlite:" with a path and PostgreSQL URLs are accepted. Each case must fail with a
  // message containing its reason, whether the URL is malformed or its target cannot be opened or
  // reached.
  const Case cases[] = {
      {"mysql://x", "unknown database URL 'mysql://x'"},
      {"sqlite:", "sqlite: needs a file path"},
      {"alerts.db", "unknown database URL 'alerts.db'"},
      {"sqlite:/nonexistent-folder/alerts.db", "cannot open /nonexistent-folder/alerts.db"},
      {"postgresql:///x?host=/nonexistent-folder", "cannot connect to PostgreSQL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto db = open_db(c.url);
    ASSERT_FALSE(db);
    EXPECT_NE(db.error().find(c.reason), std::string::npos) << db.error();
  }
}

}  // namespace
