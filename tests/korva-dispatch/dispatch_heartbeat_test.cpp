// The dead-man's switch: beats keep a heartbeat quiet; a missing beat raises
// one alert, whichever workers share the database and however they restart.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "korva-dispatch/store/heartbeat_store.h"
#include "korva-dispatch/base/iso_time.h"
#include "tests/support/dispatch_site.h"
#include "tests/support/forked_worker.h"

namespace {

using namespace dispatch_test;
using dispatch::AlertStore;
using nlohmann::json;

// The same text is given to the worker as its bearer token and sent by client().
constexpr const char* kToken = "beat-Token";

// One list, ops, and one heartbeat, watchdog, that raises on ops when no beat arrives for every_s
// seconds; the list's numbers, rounds, gap, redial and keys are later checked on the raised alert.
dispatch::Routing routing(int64_t every_s) {
  dispatch::Routing r;
  dispatch::CallList ops;
  ops.name = "ops";
  ops.numbers = {"500", "501"};
  ops.rounds = 2;
  ops.gap_s = 5;
  ops.redial_after_s = 30;
  ops.keys = {{"2", {dispatch::KeyAction::Kind::next, 0}}};
  r.lists["ops"] = ops;
  r.heartbeats.push_back({"watchdog", every_s, "ops", "The watchdog is silent."});
  return r;
}

// A new migrated connection for each call, so the count reflects what any worker has committed;
// the result is the first column of the first row.
int64_t alert_count(const std::string& url) {
  return dispatch::as_int(open_migrated(url)->query("SELECT COUNT(*) FROM alerts").at(0).at(0));
}

TEST(HeartbeatStore, RaisesOncePerMissingBeat) {
  TempDir dir;
  auto db = open_migrated("sqlite:" + dir.at("alerts.db"));
  dispatch::Routing r = routing(10);
  // A heartbeat naming a list that does not exist comes back with alert_id 0 and a problem, and is
  // never raised.
  r.heartbeats.push_back({"orphan", 10, "nolist", "x"});
  // Times are in milliseconds and every is in seconds: with every 10, a heartbeat that never beat
  // is overdue 10'000 ms after the worker started, so +9'999 raises nothing and +10'000 raises.
  const int64_t started = 1'000'000;
  // At each time, after an optional beat: the heartbeats raised.
  struct Step {
    int64_t at;
    bool beat;
    std::vector<std::string> raised;
  };
  const std::vector<Step> steps = {
      {started + 9'999, false, {}},  // from the start while it never beat
      {started + 10'000, false, {"watchdog"}},
      {started + 500'000, false, {}},  // raised once, however long it stays silent
      {started + 600'000, true, {}},   // a beat arms it again
      {started + 609'999, false, {}},
      {started + 610'000, false, {"watchdog"}},
      {started + 700'000, false, {}},
  };
  for (const Step& step : steps) {
    // The beat is recorded before the check at the same time, so at +600'000 the check sees a
    // fresh beat.
    if (step.beat) ok(dispatch::record_beat(*db, "watchdog", step.at));
    const auto done = ok(dispatch::raise_overdue_heartbeats(*db, r, step.at, started));
    std::vector<std::string> raised;
    for (const auto& d : done) {
      if (d.alert_id != 0)
        raised.push_back(d.name);
      else
        EXPECT_EQ(d.name, "orphan") << d.problem;
    }
    EXPECT_EQ(raised, step.raised) << "at +" << step.at - started;
  }
  // A worker started long after the last beat raises at once, not a period later.
  ok(dispatch::record_beat(*db, "watchdog", started + 800'000));
  // The last beat is 100 s old while the worker started just now, and it is raised at once because
  // the expiry counts from the beat, not from the start.
  const auto at_start =
      ok(dispatch::raise_overdue_heartbeats(*db, r, started + 900'000, started + 900'000));
  ASSERT_FALSE(at_start.empty());
  EXPECT_NE(at_start[0].alert_id, 0);

  // The alert calls the heartbeat's list with its text.
  const auto view = ok(AlertStore(*db).load(at_start[0].alert_id));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->calls, (std::vector<std::string>{"500", "501"}));
  EXPECT_EQ(view->rounds, 2);
  EXPECT_EQ(view->gap_s, 5);
  // The keys column holds JSON text; value_or("null") turns a NULL into a JSON null, so the
  // comparison fails instead of the parse throwing.
  const auto row = db->query("SELECT say, list_name, keys, redial_after_s FROM alerts WHERE id = ?",
                             {at_start[0].alert_id});
  EXPECT_EQ(row.at(0).at(0), "The watchdog is silent.");
  EXPECT_EQ(row[0][1], "ops");
  EXPECT_EQ(json::parse(row[0][2].value_or("null")), json::parse(R"({"2": "next"})"));
  EXPECT_EQ(dispatch::as_int(row[0][3]), 30);
}

// Workers that find the heartbeat overdue at the same moment raise it once.
void concurrent_checks(const std::string& url) {
  const dispatch::Routing r = routing(10);
  // The schema is migrated once, before the checkers open their connections.
  open_migrated(url);
  constexpr int kCheckers = 6;
  std::vector<std::unique_ptr<dispatch::Db>> dbs;
  // Each checker gets its own connection, so the workers race in the database, not over one
  // handle.
  for (int i = 0; i < kCheckers; ++i) dbs.push_back(ok(dispatch::open_db(url)));
  std::atomic<int> ready{0};
  std::atomic<int> raised{0};
  std::vector<std::thread> checkers;
  for (int i = 0; i < kCheckers; ++i)
    checkers.emplace_back([&, i] {
      // A spin barrier: no thread checks until all six have started, which makes the checks
      // overlap.
      ++ready;
      while (ready.load() < kCheckers) std::this_thread::yield();
      // At 50'000 ms with a start of 0 and every 10 s the heartbeat is overdue for all six
      // checkers; the shared counter must end at 1, and the table must hold one alert.
      const auto done = dispatch::raise_overdue_heartbeats(*dbs[i], r, 50'000, 0);
      if (!done) ADD_FAILURE() << done.error();
      else
        for (const auto& d : *done) raised += d.alert_id != 0 ? 1 : 0;
    });
  for (auto& t : checkers) t.join();
  EXPECT_EQ(raised.load(), 1);
  EXPECT_EQ(alert_count(url), 1);
}

TEST(HeartbeatStore, ConcurrentChecksRaiseOnce) {
  TempDir dir;
  concurrent_checks("sqlite:" + dir.at("alerts.db"));
  PgCluster& cluster = shared_cluster();
  // The SQLite half has already run when the Postgres half is skipped for lack of a cluster.
  if (cluster.url().empty()) GTEST_SKIP() << cluster.skip_reason();
  concurrent_checks(cluster.new_database("concurrent"));
}

// A worker without modems: the heartbeats and the HTTP API are what is tested.
dispatch::ServeOptions worker_options(const std::string& db_url, int64_t every_s, int port = 0) {
  dispatch::ServeOptions options;
  options.db_url = db_url;
  options.programs.korva = stand_in_bin();
  options.routing = routing(every_s);
  // A port of 0 starts no HTTP server; with a port, the server takes kToken and the same routing.
  if (port != 0) {
    options.http.address_port = "127.0.0.1:" + std::to_string(port);
    options.http.token = dispatch::BearerToken::from_text(kToken);
    options.http.routing = options.routing;
  }
  return options;
}

// Passing with_token = false leaves out the Authorization header, which the 401 case needs.
httplib::Client client(int port, bool with_token = true) {
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(5, 0);
  c.set_read_timeout(10, 0);
  if (with_token) c.set_bearer_token_auth(kToken);
  return c;
}

bool serving(int port) {
  // Any response counts as serving, whatever its status, since only a failed connection makes the
  // result false.
  return wait_until([&] { return static_cast<bool>(client(port).Get("/alerts/1")); }, 30);
}

TEST(HeartbeatHttp, ABeatNeedsTheTokenAndAKnownName) {
  Site site;
  const int port = free_tcp_port();
  ForkedWorker worker(worker_options(site.db(), 3600, port), site.dir().path(), {},
                      site.dir().at("worker.log"));
  ASSERT_TRUE(serving(port)) << read_file(site.dir().at("worker.log"));
  struct Case {
    const char* what;
    bool token;
    const char* path;
    std::string body, type;
    int status;
  };
  const std::vector<Case> cases = {
      {"no token", false, "/heartbeat/watchdog", "", "", 401},
      {"unknown name", true, "/heartbeat/nosuch", "", "", 404},
      {"empty body", true, "/heartbeat/watchdog", "", "", 200},
      {"Alertmanager's notification", true, "/heartbeat/watchdog",
       R"({"version": "4", "status": "firing", "alerts": []})", "application/json", 200},
      {"a body that is not JSON", true, "/heartbeat/watchdog", "beat", "text/plain", 415},
  };
  for (const Case& c : cases) {
    auto http = client(port, c.token);
    const auto res = c.type.empty() ? http.Post(c.path) : http.Post(c.path, c.body, c.type);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
  }
  // The heartbeats table is read after the worker exits with 0: only watchdog has a row, so the
  // 401 and 404 requests recorded nothing.
  EXPECT_EQ(worker.stop(), 0);
  const auto beats = open_migrated(site.db())->query("SELECT name, last_beat_ms FROM heartbeats");
  ASSERT_EQ(beats.size(), 1u);
  EXPECT_EQ(beats[0][0], "watchdog");
  // last_beat_ms is in milliseconds and is only checked to lie within two minutes of now.
  EXPECT_NEAR(static_cast<double>(dispatch::as_int(beats[0][1])),
              static_cast<double>(dispatch::now_ms()), 120'000.0);
}

// Two workers on one database: beats keep it quiet, a missing beat raises
// one alert between them, and a beat arms it again.
void two_workers(const std::string& url) {
  TempDir dir;
  const int port = free_tcp_port();
  // Beats every 300 ms against a 2 s period keep the heartbeat quiet for the 6 s loop.
  constexpr int64_t kEvery = 2;
  ForkedWorker first(worker_options(url, kEvery, port), dir.path(), {}, dir.at("first.log"));
  // Only the first worker serves HTTP, but both check for overdue heartbeats on the shared
  // database.
  ForkedWorker second(worker_options(url, kEvery), dir.path(), {}, dir.at("second.log"));
  ASSERT_TRUE(serving(port)) << read_file(dir.at("first.log"));
  const auto beat = [&] {
    const auto res = client(port).Post("/heartbeat/watchdog");
    return res && res->status == 200;
  };
  const auto beating_until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  while (std::chrono::steady_clock::now() < beating_until) {
    ASSERT_TRUE(beat());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_EQ(alert_count(url), 0) << "beats keep it quiet";

  ASSERT_TRUE(wait_until([&] { return alert_count(url) >= 1; }, 30));
  // Three more periods pass with no beat, and a second alert would show that the expiry raised
  // twice.
  std::this_thread::sleep_for(std::chrono::seconds(3 * kEvery));
  EXPECT_EQ(alert_count(url), 1) << "raised once, by one of the workers\n"
                                 << read_file(dir.at("first.log"))
                                 << read_file(dir.at("second.log"));
  // One beat arms the heartbeat again, so its next expiry raises a second alert.
  ASSERT_TRUE(beat());
  ASSERT_TRUE(wait_until([&] { return alert_count(url) >= 2; }, 30)) << "a new beat, a new expiry";
  std::this_thread::sleep_for(std::chrono::seconds(3 * kEvery));
  EXPECT_EQ(alert_count(url), 2);
  EXPECT_EQ(first.stop(), 0);
  EXPECT_EQ(second.stop(), 0);
  const std::string logs = read_file(dir.at("first.log")) + read_file(dir.at("second.log"));
  EXPECT_NE(logs.find("heartbeat watchdog is overdue"), std::string::npos) << logs;
}

TEST(HeartbeatWorkers, Sqlite) {
  TempDir dir;
  two_workers("sqlite:" + dir.at("alerts.db"));
}

TEST(HeartbeatWorkers, Postgres) {
  PgCluster& cluster = shared_cluster();
  if (cluster.url().empty()) GTEST_SKIP() << cluster.skip_reason();
  two_workers(cluster.new_database("heartbeats"));
}

// The timer lives in the database: a heartbeat that ran out while no worker
// ran is raised as soon as one starts, and not again by the next one.
TEST(HeartbeatWorkers, ExpiryAcrossARestart) {
  TempDir dir;
  const std::string url = "sqlite:" + dir.at("alerts.db");
  constexpr int64_t kEvery = 20;
  {
    ForkedWorker before(worker_options(url, kEvery), dir.path(), {}, dir.at("before.log"));
    // A beat with 3 s of running stays well inside the 20 s period, so nothing is raised.
    ok(dispatch::record_beat(*open_migrated(url), "watchdog", dispatch::now_ms()));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(before.stop(), 0);
  }
  EXPECT_EQ(alert_count(url), 0);
  // As if the worker had been down past the expiry.
  ok(dispatch::record_beat(*open_migrated(url), "watchdog",
                           dispatch::now_ms() - (kEvery + 5) * 1000));
  const auto started = std::chrono::steady_clock::now();
  {
    ForkedWorker after(worker_options(url, kEvery), dir.path(), {}, dir.at("after.log"));
    ASSERT_TRUE(wait_until([&] { return alert_count(url) == 1; }, 30));
    // The raise must come in under one period from the start.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(kEvery))
        << "at once, not a period after the start";
    EXPECT_EQ(after.stop(), 0);
  }
  ForkedWorker again(worker_options(url, kEvery), dir.path(), {}, dir.at("again.log"));
  // A third worker on the same database, with no new beat, must not raise again within 5 s.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  EXPECT_EQ(alert_count(url), 1) << "raised since the last beat: not again";
  EXPECT_EQ(again.stop(), 0);
}

}  // namespace
