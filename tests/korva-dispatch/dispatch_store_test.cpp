// The alert store's transactions, on SQLite and on PostgreSQL alike.
#include <gtest/gtest.h>

#include "korva-dispatch/alert_store.h"
#include "korva-dispatch/schema.h"
#include "tests/support/dispatch_harness.h"

namespace {

using namespace dispatch;
using dispatch_test::TempDir;

constexpr int64_t kLease = 30000;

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
    db_ = open_db(url_);
    migrate(*db_);
    store_ = std::make_unique<AlertStore>(*db_);
  }

  int64_t submit(std::vector<std::string> calls, int64_t rounds = 3, int64_t gap = 0,
                 int64_t at = 1000) {
    NewAlert a;
    a.calls = std::move(calls);
    a.message = std::string("\x00\x10\x03msg", 6);
    a.rounds = rounds;
    a.gap_s = gap;
    return store_->submit(a, at);
  }
  std::optional<Claim> claim(int64_t at, const std::string& device = "COM1") {
    return store_->claim("w", device, at, kLease);
  }
  void fail(const Claim& c, int64_t at, const std::string& marker = "$A$") {
    store_->record(c.attempt_id, AttemptEnd{at, marker, 0, false});
  }
  void acknowledge(const Claim& c, int64_t at) {
    store_->record(c.attempt_id, AttemptEnd{at, "$12*$", 0, true});
  }
  std::string state(int64_t id) { return store_->load(id)->state; }

  TempDir dir_;
  std::string url_;
  std::unique_ptr<Db> db_;
  std::unique_ptr<AlertStore> store_;
};

TEST_P(Store, CallsTheNumbersInTurnUntilTheRoundsAreSpent) {
  const int64_t id = submit({"111", "222"}, 2);
  EXPECT_EQ(state(id), "queued");
  std::vector<std::string> called;
  int64_t t = 2000;
  while (auto c = claim(t)) {
    EXPECT_EQ(state(id), "calling");
    EXPECT_FALSE(claim(t)) << "one call at a time per alert";
    called.push_back(c->number);
    fail(*c, t += 10);
    ASSERT_LT(called.size(), 10u);
  }
  EXPECT_EQ(called, (std::vector<std::string>{"111", "222", "111", "222"}));
  EXPECT_EQ(state(id), "exhausted");
  const auto view = store_->load(id);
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
  EXPECT_EQ(state(id), "acknowledged");
  EXPECT_FALSE(claim(999999));
  EXPECT_EQ(store_->load(id)->attempts.size(), 2u);
}

TEST_P(Store, TheGapRunsFromTheEndOfOneCallToTheNext) {
  submit({"111", "222"}, 3, 30);
  fail(*claim(2000), 5000);
  EXPECT_FALSE(claim(34999));
  const auto next = claim(35000);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->number, "222");
}

TEST_P(Store, AlertsShareTheModemsInTheirOrder) {
  const int64_t a = submit({"1"}, 1, 0, 1000), b = submit({"2"}, 1, 0, 1001);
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
  ASSERT_GT(store_->submit(say, 1001), 0);
  const auto bytes = claim(2000), text = claim(2000);
  EXPECT_EQ(bytes->message, std::string("\x00\x10\x03msg", 6));
  EXPECT_FALSE(bytes->say);
  EXPECT_EQ(text->say, "Disk full on \"db1\"");
  EXPECT_FALSE(text->message);
}

TEST_P(Store, CancelStopsFurtherCallsButNotTheRunningOne) {
  const int64_t queued = submit({"1"});
  EXPECT_EQ(store_->cancel(queued), CancelResult::cancelled);
  EXPECT_EQ(store_->cancel(queued), CancelResult::already_cancelled);
  EXPECT_FALSE(claim(2000));

  const int64_t acked = submit({"2", "3"}, 3, 0, 3000);
  const auto running = claim(4000);
  EXPECT_EQ(store_->cancel(acked), CancelResult::cancelled);
  acknowledge(*running, 4500);
  EXPECT_EQ(state(acked), "acknowledged") << "the running call acknowledged";
  EXPECT_EQ(store_->cancel(acked), CancelResult::already_ended);

  const int64_t failed = submit({"4", "5"}, 3, 0, 5000);
  const auto last = claim(6000);
  EXPECT_EQ(store_->cancel(failed), CancelResult::cancelled);
  fail(*last, 6500);
  EXPECT_EQ(state(failed), "cancelled");
  EXPECT_FALSE(claim(99999));
  EXPECT_EQ(store_->cancel(424242), CancelResult::not_found);
}

TEST_P(Store, AnExpiredLeaseIsRecordedAsInterruptedAndTheCallRetried) {
  const int64_t id = submit({"111", "222"}, 1);
  const auto lost = claim(2000);
  EXPECT_EQ(store_->expire_leases(2000 + kLease), 0) << "the lease still runs";
  store_->renew(lost->attempt_id, 2000 + 2 * kLease);
  EXPECT_EQ(store_->expire_leases(2001 + kLease), 0) << "renewed";
  EXPECT_FALSE(claim(2001 + kLease));
  EXPECT_EQ(store_->expire_leases(2001 + 2 * kLease), 1);
  const auto retry = claim(2001 + 2 * kLease, "COM2");
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->number, "111") << "the same call again";
  fail(*retry, 90000);
  const auto next = claim(90000);
  ASSERT_TRUE(next) << "the interrupted call does not count against the rounds";
  EXPECT_EQ(next->number, "222");
  fail(*next, 91000);
  EXPECT_EQ(state(id), "exhausted");
  const auto view = store_->load(id);
  ASSERT_EQ(view->attempts.size(), 3u);
  EXPECT_TRUE(view->attempts[0].interrupted);
  EXPECT_EQ(view->attempts[0].end_ms, 2001 + 2 * kLease);
  EXPECT_FALSE(view->attempts[1].interrupted);
}

TEST_P(Store, ALateAcknowledgementAfterALostLeaseStillCounts) {
  const int64_t id = submit({"111"});
  const auto slow = claim(2000);
  EXPECT_EQ(store_->expire_leases(3000 + kLease), 1);
  const auto retry = claim(3000 + kLease);
  acknowledge(*slow, 3100 + kLease);
  EXPECT_EQ(state(id), "acknowledged");
  fail(*retry, 3200 + kLease);
  EXPECT_EQ(state(id), "acknowledged");
  EXPECT_FALSE(claim(999999));
  const auto view = store_->load(id);
  EXPECT_TRUE(view->attempts[0].interrupted);
  EXPECT_EQ(view->attempts[0].marker, "$12*$");
}

TEST_P(Store, TheSchemaIsMigratedOnceAndANewerOneRefused) {
  migrate(*db_);  // again: nothing to do
  EXPECT_EQ(as_int(db_->query("SELECT COUNT(*) FROM schema_version")[0][0]), 1);
  db_->query("INSERT INTO schema_version (version) VALUES (?)", {int64_t{kSchemaVersion + 1}});
  EXPECT_THROW(migrate(*db_), DbError);
}

INSTANTIATE_TEST_SUITE_P(Databases, Store, ::testing::Values(Dialect::sqlite, Dialect::postgres),
                         [](const auto& info) {
                           return info.param == Dialect::sqlite ? "SQLite" : "PostgreSQL";
                         });

TEST(PostgresConnection, ACutConnectionIsMadeAgain) {
  auto& cluster = dispatch_test::shared_cluster();
  if (cluster.url().empty()) GTEST_SKIP() << cluster.skip_reason();
  const std::string url = cluster.new_database("cut");
  auto db = open_db(url);
  const int64_t pid = as_int(db->query("SELECT pg_backend_pid()")[0][0]);
  open_db(url)->query("SELECT pg_terminate_backend(?)", {pid});
  EXPECT_THROW(db->query("SELECT 1"), DbError);
  EXPECT_EQ(db->query("SELECT 1").at(0).at(0), "1");
}

TEST(DatabaseUrl, RefusesWhatIsNeitherSqliteNorPostgres) {
  EXPECT_THROW(open_db("mysql://x"), DbError);
  EXPECT_THROW(open_db("sqlite:"), DbError);
  EXPECT_THROW(open_db("alerts.db"), DbError);
}

}  // namespace
