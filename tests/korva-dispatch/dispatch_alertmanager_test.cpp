// Alertmanager notifications by group: one live alert per group, routing to
// call lists, resolution, re-acknowledgement, and the spoken text's templates.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <thread>

#include "korva-dispatch/alertmanager/alertmanager_intake.h"
#include "korva-dispatch/api/http_api.h"
#include "korva-dispatch/base/iso_time.h"
#include "korva-dispatch/health/metrics.h"
#include "korva-dispatch/alert/say_template.h"
#include "tests/support/dispatch_site.h"

namespace {

using namespace dispatch_test;
using dispatch::AlertStore;
using dispatch::AttemptEnd;
using dispatch::CallList;
using dispatch::Route;
using dispatch::Routing;
using nlohmann::json;

// A gap of 0 makes each next call of a chain due at once, so `claim()` finds it without waiting.
// For three kDiskFull alerts, the firing template renders as "DiskFull on db1: Disk full. 3
// alerts.".
CallList call_list(std::vector<std::string> numbers, int64_t rounds = 3) {
  CallList list;
  list.numbers = std::move(numbers);
  list.rounds = rounds;
  list.gap_s = 0;
  list.say_firing = "{alertname} on {instance}: {summary}. {count} alerts.";
  list.say_resolved = "{alertname} on {instance} is resolved.";
  return list;
}

// A notification of group `key`: `firing` alerts of `labels`, or all resolved.
json notification(const std::string& key, bool firing, const json& labels, int count = 1,
                  const std::string& receiver = "phones",
                  const json& annotations = {{"summary", "Disk full"}}) {
  // One status serves the group and every alert in it, so a resolved notification carries no
  // firing alert.
  const char* status = firing ? "firing" : "resolved";
  json alerts = json::array();
  for (int i = 0; i < count; ++i)
    alerts.push_back({{"status", status}, {"labels", labels}, {"annotations", annotations}});
  // The common labels and annotations are the alerts' own, as when every alert of the group shares
  // them.
  return {{"version", "4"},       {"groupKey", key},        {"status", status},
          {"receiver", receiver}, {"commonLabels", labels}, {"commonAnnotations", annotations},
          {"alerts", alerts}};
}

const json kDiskFull = {{"alertname", "DiskFull"}, {"instance", "db1"}};

// A request that got no response at all leaves this at its defaults: code 0 and an empty body.
struct Answer {
  int code = 0;
  json body;
  std::string retry_after;
};

// The HTTP API in this process, with the routing a configuration would give
// it, on the database of a site whose worker (when a test starts one) makes
// the calls.
class Receiver {
 public:
  // korva is /bin/false and korva_voice is /bin/true, so only whether a voice program is set
  // matters here. With `can_say` false it stays unset, which the 503 test relies on. `max_live`
  // caps the live alerts.
  Receiver(const std::string& db_url, const Routing& routing, bool can_say = true,
           int64_t max_live = 100) {
    dispatch::HttpSettings settings;
    settings.address_port = "127.0.0.1:" + std::to_string(port_);
    settings.routing = routing;
    settings.limits.max_live_alerts = max_live;
    dispatch::Programs programs;
    programs.korva = "/bin/false";
    if (can_say) programs.korva_voice = "/bin/true";
    api_ = ok(dispatch::HttpApi::start(settings, db_url, programs, [] {}, metrics_));
  }
  ~Receiver() { api_->stop(); }

  // A client of its own for each request: tests post from several threads.
  Answer post(const std::string& path, const json& body) const {
    httplib::Client client("127.0.0.1", port_);
    const auto res = client.Post(path.c_str(), body.dump(), "application/json");
    // With no response, the code stays 0, so every code check in a test fails and prints the empty
    // body.
    if (!res) return {};
    // The parse runs with exceptions off, so a body that is not JSON becomes a discarded value
    // instead of throwing, and the failing check can still print it.
    return {res->status, json::parse(res->body, nullptr, false),
            res->get_header_value("Retry-After")};
  }

 private:
  // Each Receiver listens on a port of its own, so two of them can serve the same database at
  // once.
  int port_ = free_tcp_port();
  dispatch::Metrics metrics_;  // outlives the API
  std::unique_ptr<dispatch::HttpApi> api_;
};

// The stored row of alert `id`, as the worker and `status` read it.
struct Stored {
  std::string state, say, say_resolved;
  int64_t alert_count = 0;
  std::optional<std::string> list, voice, keys;
  bool until_acknowledged = false;
};

// The order of the SELECT columns matches the order of Stored's fields. NULL text in state, say
// and say_resolved reads as "", while list, voice and keys keep NULL as an empty optional.
Stored stored(dispatch::Db& db, int64_t id) {
  const auto rows = db.query(
      "SELECT state, say, say_resolved, alert_count, list_name, voice, keys, until_acknowledged"
      " FROM alerts WHERE id = ?",
      {id});
  // An unknown id throws, so a test that reads a missing alert fails at this point.
  if (rows.empty()) throw std::runtime_error("no alert " + std::to_string(id));
  const auto& r = rows[0];
  return {r[0].value_or(""),
          r[1].value_or(""),
          r[2].value_or(""),
          dispatch::as_int(r[3]),
          r[4],
          r[5],
          r[6],
          dispatch::as_int(r[7]) != 0};
}

int64_t count_alerts(dispatch::Db& db) {
  return dispatch::as_int(db.query("SELECT COUNT(*) FROM alerts").at(0).at(0));
}

// A site's database with one list "ops" and the routes of the test.
class Groups : public ::testing::Test {
 protected:
  // Two numbers are given so that a chain's second call goes to 222, as the until-acknowledged
  // test expects.
  void SetUp() override {
    routing_.lists["ops"] = call_list({"111", "222"});
    routing_.default_list = "ops";
  }
  // The receiver is built on first use, so a test can change `routing_` before it. Resetting
  // `receiver_` makes the next use take up the changed routing.
  Receiver& receiver() {
    if (!receiver_) receiver_ = std::make_unique<Receiver>(site_.db(), routing_);
    return *receiver_;
  }
  // The database is opened on first use and then shared by every helper of the test.
  dispatch::Db& db() {
    if (!db_) db_ = open_migrated(site_.db());
    return *db_;
  }
  // A call of the alert due now, as a worker claims it.
  dispatch::Claim claim() {
    // When no call is due, this throws instead of returning, so a test that expects a call fails
    // here.
    auto c = ok(AlertStore(db()).claim("w", "COM1", dispatch::now_ms(), 60000));
    if (!c) throw std::runtime_error("no call due");
    return *c;
  }
  void end_call(const dispatch::Claim& c, bool acknowledged) {
    // An acknowledged call ends with "$*$" and any other call with "$A$". The last field carries
    // the same flag to the store.
    ok(AlertStore(db()).record(
        c.attempt_id,
        AttemptEnd{dispatch::now_ms(), acknowledged ? "$*$" : "$A$", 0, acknowledged}));
  }
  // Expects a new alert to be created and returns its id, or 0 when the answer carries none.
  int64_t fire(const std::string& key, int count = 1) {
    const Answer a = receiver().post("/alertmanager", notification(key, true, kDiskFull, count));
    EXPECT_EQ(a.code, 200) << a.body;
    EXPECT_EQ(a.body.value("action", ""), "created") << a.body;
    return a.body.value("id", int64_t{0});
  }

  Site site_;
  Routing routing_;
  std::unique_ptr<Receiver> receiver_;
  std::unique_ptr<dispatch::Db> db_;
};

TEST_F(Groups, ReSendsUpdateTheLiveAlertAndAResolutionEndsIt) {
  routing_.lists["ops"].voice = "en-gb";
  // Key 2 is bound to "next". The stored keys read back as the JSON text {"2":"next"}.
  routing_.lists["ops"].keys["2"] = {dispatch::KeyAction::Kind::next, 0};
  const int64_t id = fire("g1");
  // A re-send while queued and while its call runs: the same alert, new text.
  Answer a = receiver().post("/alertmanager", notification("g1", true, kDiskFull, 2));
  EXPECT_EQ(a.body.value("action", ""), "updated") << a.body;
  EXPECT_EQ(a.body["id"], id);
  EXPECT_EQ(a.body["ids"], json::array()) << "nothing new was stored";
  // The claim takes the alert that was just updated, in the list's voice.
  const dispatch::Claim first = claim();
  EXPECT_EQ(first.voice, "en-gb");
  // A re-send after the claim still updates the alert. Its 3 alerts set both the spoken text and
  // alert_count, and the table still holds one row.
  a = receiver().post("/alertmanager", notification("g1", true, kDiskFull, 3));
  EXPECT_EQ(a.body.value("action", ""), "updated") << a.body;
  Stored s = stored(db(), id);
  EXPECT_EQ(s.say, "DiskFull on db1: Disk full. 3 alerts.");
  EXPECT_EQ(s.alert_count, 3);
  EXPECT_EQ(s.list, "ops");
  EXPECT_EQ(s.keys, R"({"2":"next"})");
  EXPECT_EQ(count_alerts(db()), 1);

  // Resolved while the call runs: that call ends as it ends, none follows.
  a = receiver().post("/alertmanager", notification("g1", false, kDiskFull));
  EXPECT_EQ(a.body.value("action", ""), "resolved") << a.body;
  EXPECT_EQ(stored(db(), id).state, "resolved");
  end_call(first, false);
  EXPECT_EQ(stored(db(), id).state, "resolved");
  // Even an hour later nothing is due, because the resolved alert places no further call.
  EXPECT_FALSE(ok(AlertStore(db()).claim("w", "COM1", dispatch::now_ms() + 3600000, 60000)));
  // A resolution without a live alert changes nothing.
  a = receiver().post("/alertmanager", notification("g1", false, kDiskFull));
  EXPECT_EQ(a.body.value("action", ""), "nothing") << a.body;
  // Once ended, the group firing again is a new chain.
  EXPECT_NE(fire("g1"), id);
}

TEST_F(Groups, UntilAcknowledgedAResolvedGroupCallsOnSayingSo) {
  routing_.lists["ops"].until_acknowledged = true;
  const int64_t id = fire("g1");
  EXPECT_TRUE(stored(db(), id).until_acknowledged);
  // The first call, to 111, ends unacknowledged, so the chain is still live when the resolution
  // arrives.
  end_call(claim(), false);
  const Answer a = receiver().post("/alertmanager", notification("g1", false, kDiskFull));
  EXPECT_EQ(a.body.value("action", ""), "calls_on") << a.body;
  EXPECT_EQ(stored(db(), id).state, "calling");
  const dispatch::Claim next = claim();
  // The chain goes on to the list's second number and now says the resolved template.
  EXPECT_EQ(next.number, "222");
  EXPECT_EQ(next.say, "DiskFull on db1 is resolved.");
  end_call(next, true);
  EXPECT_EQ(stored(db(), id).state, "acknowledged");
}

TEST_F(Groups, AfterItEndsTheGroupFiringAgainCallsAgainUnlessWithinReack) {
  struct Case {
    const char* ended_as;
    int64_t reack_s;
    const char* then;
  };
  // reack_s is the window after an end in which the group firing again is absorbed. Per this
  // table, it applies after acknowledged and cancelled, but not after exhausted or resolved, and a
  // window of 0 absorbs nothing.
  const Case cases[] = {
      {"acknowledged", 3600, "absorbed"}, {"acknowledged", 0, "created"},
      {"cancelled", 3600, "absorbed"},    {"exhausted", 3600, "created"},
      {"resolved", 3600, "created"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ended_as) + " reack " + std::to_string(c.reack_s));
    const std::string list = "l" + std::to_string(++n);
    // Each case has a list of its own with one number and one round, so a single unacknowledged
    // call ends the chain as exhausted.
    routing_.lists[list] = call_list({"111"}, 1);
    routing_.lists[list].reack_s = c.reack_s;
    // The receiver is rebuilt so that the new list and its reack time are in its routing.
    receiver_.reset();
    const std::string path = "/alertmanager/" + list;
    const Answer first = receiver().post(path, notification("g", true, kDiskFull));
    ASSERT_EQ(first.body.value("action", ""), "created") << first.body;
    const int64_t id = first.body["id"];
    const std::string ended = c.ended_as;
    if (ended == "cancelled")
      ok(AlertStore(db()).cancel(id));
    else if (ended == "resolved")
      receiver().post(path, notification("g", false, kDiskFull));
    else
      end_call(claim(), ended == "acknowledged");
    ASSERT_EQ(stored(db(), id).state, ended);
    const Answer again = receiver().post(path, notification("g", true, kDiskFull));
    EXPECT_EQ(again.code, 200);
    EXPECT_EQ(again.body.value("action", ""), c.then) << again.body;
    // Only "created" stores a new alert, so only it returns one id in "ids".
    EXPECT_EQ(again.body["ids"].size(), std::string(c.then) == "created" ? 1u : 0u);
    if (std::string(c.then) == "absorbed") {
      EXPECT_EQ(again.body["id"], id);
      EXPECT_TRUE(again.body.contains("reason"));
    } else {
      // Leaves no live alert behind for the next case's count.
      ok(AlertStore(db()).cancel(again.body["id"]));
    }
  }
}

TEST_F(Groups, EachRoutingRule) {
  routing_.lists["db"] = call_list({"333"});
  routing_.lists["night"] = call_list({"444"});
  Route by_receiver;
  by_receiver.receiver = "dbteam";
  by_receiver.list = "db";
  Route by_labels;
  by_labels.labels = {{"severity", "page"}, {"team", "core"}};
  by_labels.list = "night";
  Route watchdog;
  watchdog.receiver = "watch";
  watchdog.heartbeat = "am";
  // The routes are tried in this order: receiver, then labels, then the watchdog receiver, which
  // only beats the heartbeat "am" and stores no alert.
  routing_.routes = {by_receiver, by_labels, watchdog};
  struct Case {
    const char* path;
    const char* receiver;
    json labels;
    int code;
    const char* list;  // "" for the ?calls= numbers, nullptr when no alert
    std::vector<std::string> calls;
  };
  const json page = {{"alertname", "A"}, {"severity", "page"}, {"team", "core"}};
  const json half = {{"alertname", "A"}, {"severity", "page"}};
  // A list named in the path wins over any route and over ?calls=. An unknown list is 404. Without
  // a list in the path, ?calls= gives the numbers to call with no list, and a number that cannot
  // be read makes it 400.
  const Case cases[] = {
      {"/alertmanager/db", "phones", half, 200, "db", {"333"}},
      {"/alertmanager/nosuch", "dbteam", half, 404, nullptr, {}},
      {"/alertmanager/night?calls=9", "dbteam", half, 200, "night", {"444"}},
      {"/alertmanager?calls=7,8", "dbteam", page, 200, "", {"7", "8"}},
      {"/alertmanager?calls=7,x", "dbteam", page, 400, nullptr, {}},
      {"/alertmanager", "dbteam", page, 200, "db", {"333"}},  // the first route that matches
      {"/alertmanager", "phones", page, 200, "night", {"444"}},
      {"/alertmanager", "phones", half, 200, "ops", {"111", "222"}},  // all labels must match
      {"/alertmanager", "watch", half, 200, nullptr, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.receiver + " " + c.labels.dump());
    // A new key for each case makes each post a new group, so no case updates another's alert.
    const std::string key = "k" + std::to_string(++n);
    const Answer a = receiver().post(c.path, notification(key, true, c.labels, 1, c.receiver));
    EXPECT_EQ(a.code, c.code) << a.body;
    if (c.code != 200) {
      EXPECT_TRUE(a.body.contains("error")) << a.body;
      continue;
    }
    if (!c.list) {
      EXPECT_EQ(a.body.value("action", ""), "beat") << a.body;
      EXPECT_EQ(a.body["heartbeat"], "am");
      EXPECT_FALSE(a.body.contains("id"));
      continue;
    }
    const json status = site_.status(a.body["id"]);
    EXPECT_EQ(status["calls"], json(c.calls));
    EXPECT_EQ(status["group_key"], key);
    // An empty list name marks the ?calls= case, whose status has no list field.
    if (*c.list)
      EXPECT_EQ(status["list"], c.list);
    else
      EXPECT_FALSE(status.contains("list")) << status;
  }
  const auto beats = db().query("SELECT last_beat_ms FROM heartbeats WHERE name = 'am'");
  ASSERT_EQ(beats.size(), 1u);
  EXPECT_GT(dispatch::as_int(beats[0][0]), 0);
  // Six of the nine cases store an alert: two are refused and one only beats.
  EXPECT_EQ(count_alerts(db()), 6);

  // Without a default list, a group no route takes cannot be called: 4xx,
  // since no retry can change that.
  routing_.default_list.reset();
  receiver_.reset();
  const Answer none =
      receiver().post("/alertmanager", notification("k99", true, half, 1, "phones"));
  EXPECT_EQ(none.code, 422) << none.body;
  EXPECT_NE(none.body.value("error", "").find("no call list"), std::string::npos) << none.body;
}

TEST_F(Groups, AMalformedAlertIsSkippedAndTheRestTaken) {
  json n = notification("g", true, kDiskFull, 2);
  // The four bad entries go in after the first alert, so they take indexes 1 to 4 and the second
  // good alert moves to index 5. They are a non-object, one without a status, labels given as an
  // array, and the status "pending".
  n["alerts"].insert(n["alerts"].begin() + 1, {"not an alert",
                                               {{"labels", json::object()}},
                                               {{"status", "firing"}, {"labels", json::array()}},
                                               {{"status", "pending"}}});
  const Answer a = receiver().post("/alertmanager", n);
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.body.value("action", ""), "created");
  ASSERT_EQ(a.body["skipped"].size(), 4u) << a.body;
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(a.body["skipped"][i]["index"], i + 1);
    EXPECT_FALSE(a.body["skipped"][i]["error"].get<std::string>().empty());
  }
  // Only the two readable alerts are counted in the group.
  EXPECT_EQ(stored(db(), a.body["id"]).alert_count, 2);
}

TEST_F(Groups, ABodyThatIsNoNotificationIsRefusedWhole) {
  const json good = notification("g", true, kDiskFull);
  const auto without = [&](const char* key) {
    json n = good;
    n.erase(key);
    return n;
  };
  const auto with = [&](const char* key, json value) {
    json n = good;
    n[key] = std::move(value);
    return n;
  };
  // Each body breaks the notification as a whole, so the request is refused and nothing is stored.
  const json bodies[] = {
      json::array(),
      without("groupKey"),
      with("groupKey", ""),
      without("status"),
      with("status", "pending"),
      without("alerts"),
      with("alerts", json::object()),
      with("commonLabels", "x"),
      // Firing, but not one firing alert could be read.
      with("alerts", json::array({{{"status", 1}}})),
  };
  for (const json& body : bodies) {
    const Answer a = receiver().post("/alertmanager", body);
    EXPECT_EQ(a.code, 400) << body;
    EXPECT_TRUE(a.body.contains("error")) << a.body;
  }
  EXPECT_EQ(count_alerts(db()), 0);
}

// What the receiving worker cannot do now it answers with 503, so that
// Alertmanager sends the notification again.
TEST(GroupIntake, ServerSideConditionsAre503) {
  Site site;
  Routing routing;
  routing.lists["ops"] = call_list({"111"});
  const json n = notification("g", true, kDiskFull);
  {
    // Without a voice program the receiver cannot make the spoken text, so it asks to be sent the
    // notification again later.
    Receiver no_voice(site.db(), routing, false);
    const Answer a = no_voice.post("/alertmanager/ops", n);
    EXPECT_EQ(a.code, 503) << a.body;
    EXPECT_EQ(a.retry_after, "60");
    EXPECT_NE(a.body.value("error", "").find("korva-voice"), std::string::npos) << a.body;
  }
  {
    // With a limit of 1, the first group fills the limit and its re-send only updates it. A second
    // group is then over the limit.
    Receiver full(site.db(), routing, true, 1);
    EXPECT_EQ(full.post("/alertmanager/ops", n).code, 200);
    EXPECT_EQ(full.post("/alertmanager/ops", n).code, 200) << "a re-send is no new alert";
    const Answer a = full.post("/alertmanager/ops", notification("g2", true, kDiskFull));
    EXPECT_EQ(a.code, 503) << a.body;
    EXPECT_EQ(a.retry_after, "60");
  }
  {
    Receiver broken(site.db(), routing);
    // Renaming the table under the running API makes its next store fail in the database.
    open_migrated(site.db())->query("ALTER TABLE alerts RENAME TO alerts_gone");
    const Answer a = broken.post("/alertmanager/ops", notification("g3", true, kDiskFull));
    EXPECT_EQ(a.code, 503) << a.body;
    EXPECT_EQ(a.body.value("error", "").find("alerts_gone"), std::string::npos)
        << "the details go to the log";
  }
}

// Two workers taking the same group at once start one chain between them.
class GroupAcrossWorkers : public ::testing::TestWithParam<const char*> {};

TEST_P(GroupAcrossWorkers, OneChainForConcurrentReSends) {
  std::string url;
  // The postgres case runs only when the shared cluster has a URL, and it is skipped otherwise.
  if (std::string(GetParam()) == "postgres") {
    PgCluster& cluster = shared_cluster();
    if (cluster.url().empty()) GTEST_SKIP() << cluster.skip_reason();
    url = cluster.new_database("groups");
  }
  Site site(url);
  Routing routing;
  routing.lists["ops"] = call_list({"111"});
  // The two APIs on one database act as the two workers, and the threads alternate between them.
  Receiver first(site.db(), routing), second(site.db(), routing);
  constexpr int kThreads = 8, kEach = 5;
  std::vector<std::vector<Answer>> answers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Odd threads post to the first receiver and even threads to the second.
      const Receiver& r = t % 2 ? first : second;
      for (int i = 0; i < kEach; ++i)
        answers[t].push_back(r.post("/alertmanager/ops", notification("g", true, kDiskFull)));
    });
  for (auto& t : threads) t.join();
  int created = 0, updated = 0;
  for (const auto& list : answers)
    for (const Answer& a : list) {
      EXPECT_EQ(a.code, 200) << a.body;
      const std::string action = a.body.value("action", "");
      created += action == "created";
      updated += action == "updated";
    }
  // Of the 40 posts, one creates the chain and the other 39 update it.
  EXPECT_EQ(created, 1);
  EXPECT_EQ(updated, kThreads * kEach - 1);
  EXPECT_EQ(count_alerts(*open_migrated(site.db())), 1);
}

INSTANTIATE_TEST_SUITE_P(Databases, GroupAcrossWorkers, ::testing::Values("sqlite", "postgres"));

// Through a worker and the stand-in KORVA: five notifications of one group,
// one call, in the list's voice, saying the latest text.
TEST(GroupCalls, OneGroupSentFiveTimesCallsOnce) {
  Site site;
  const std::string voice_args = site.dir().at("voice_args");
  // The script appends its arguments to the voice_args file and skips up to "--". It then writes
  // "VOICE " and the text after "--" to the file named next.
  const std::string bin = stand_in_korva_voice(
      site.dir(),
      "#!/bin/sh\necho \"$@\" >> '" + voice_args +
          "'\nwhile [ \"$1\" != -- ]; do shift; done\nprintf 'VOICE %s' \"$2\" > \"$3\"\n");
  site.script("* $*$\n");
  Routing routing;
  routing.lists["ops"] = call_list({"111"});
  routing.lists["ops"].voice = "en-gb";
  Receiver receiver(site.db(), routing);
  int64_t id = 0;
  for (int i = 1; i <= 5; ++i) {
    const Answer a = receiver.post(
        "/alertmanager/ops",
        notification("g", true, kDiskFull, i, "phones", {{"summary", "see http://wiki/x  now"}}));
    ASSERT_EQ(a.code, 200) << a.body;
    EXPECT_EQ(a.body.value("action", ""), i == 1 ? "created" : "updated");
    if (i == 1) id = a.body["id"];
    EXPECT_EQ(a.body["id"], id);
  }
  // The script's directory is put first in PATH, so the worker runs it as korva-voice.
  auto worker = site.serve({site.modem("COM1")}, {}, {"PATH=" + bin + ":/usr/bin:/bin"});
  ASSERT_TRUE(site.wait_state(id, "acknowledged")) << worker->out() << worker->err();
  // Acknowledged: its re-sends are absorbed for the list's reack time.
  const Answer later = receiver.post("/alertmanager/ops", notification("g", true, kDiskFull, 5));
  EXPECT_EQ(later.body.value("action", ""), "absorbed") << later.body;
  worker->signal(SIGTERM);
  EXPECT_EQ(worker->wait(30).exit_code, 0);
  const auto calls = read_call_log(site.log());
  ASSERT_EQ(calls.size(), 1u);
  // The one call says the text of the fifth notification, with 5 alerts.
  EXPECT_EQ(calls[0].fnv, fnv1a("VOICE DiskFull on db1: see now. 5 alerts."));
  EXPECT_EQ(site.status(id)["attempts"].size(), 1u);
  EXPECT_NE(read_file(voice_args).find("--voice en-gb --"), std::string::npos)
      << read_file(voice_args);
  const std::string lines = site.cli({"status"}).out;
  EXPECT_NE(lines.find("group g  list ops"), std::string::npos) << lines;
}

TEST(SayTemplate, RendersWhatTheGroupHasAndWhatCanBeSpoken) {
  dispatch::SayFields fields;
  // summary is set both as a label and as an annotation, so the cases can show which one wins.
  fields.labels = {{"alertname", "DiskFull"}, {"instance", "db1"}, {"summary", "label wins"}};
  fields.annotations = {{"summary", "Disk full"},
                        {"description",
                         "Free:\t2 %\n\nsee https://wiki.example/disk?x=1 or"
                         " grafana+https://g/d, ftp://f"},
                        {"runbook", "http://only.a/url"}};
  fields.count = 3;
  fields.status = "firing";
  struct Case {
    const char* text;
    size_t max;
    const char* said;
  };
  // max is a limit in bytes. The cut falls at a word end when there is one, and mid-word
  // otherwise, as 12 gives "DiskFull_is_". Fields that render empty take their nearby punctuation
  // with them, URLs are dropped, whitespace collapses, and a template that leaves nothing to say
  // falls back to the count and status.
  const Case cases[] = {
      {"{alertname} on {instance}: {count} alerts {status}.", 100,
       "DiskFull on db1: 3 alerts firing."},
      {"{summary}", 100, "label wins"},  // a label before an annotation of the same name
      {"{alertname}: {job}. {count} alerts.", 100, "DiskFull. 3 alerts."},  // missing: empty
      {"{job}: {severity}. Check it", 100, "Check it"},
      {"{alertname} {runbook}", 100, "DiskFull"},
      {"{description}", 100, "Free: 2 % see or"},
      {"  {alertname}\r\n\n{instance}  ", 100, "DiskFull db1"},
      {"{{literal}} {alertname}", 100, "{literal} DiskFull"},
      {"{job}", 100, "3 alerts firing."},  // nothing left to say
      {"{alertname} on {instance} with three words", 20, "DiskFull on db1 with"},
      {"{alertname}_is_one_long_word", 12, "DiskFull_is_"},
      {"Störung {alertname}", 8, "Störung"},
      {"{alertname:.4}", 100, "Disk"},
      {"{alertname}, {alertname}!", 100, "DiskFull, DiskFull!"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(dispatch::check_template(c.text)) << c.text;
    EXPECT_EQ(dispatch::render_say(c.text, fields, c.max), c.said) << c.text;
  }
  // Each repeated pair is one two-byte UTF-8 sequence. A limit of 5 keeps two whole pairs (4
  // bytes) instead of cutting into the third.
  EXPECT_EQ(dispatch::cut_at_word("\xc3\xa4\xc3\xa4\xc3\xa4", 5), "\xc3\xa4\xc3\xa4")
      << "never half a UTF-8 sequence";
}

TEST(SayTemplate, ABadBraceIsAConfigurationError) {
  // The templates are, in order: unclosed, unopened, empty, numeric, led by a digit, nested, a
  // conversion, an unknown format, and led by a space.
  const char* const bad[] = {
      "{alertname",    "alertname}",    "{}",           "{0}", "{1alert}", "{alertname:{count}}",
      "{alertname!r}", "{alertname:d}", "{ alertname}",
  };
  for (const char* text : bad) {
    const auto checked = dispatch::check_template(text);
    EXPECT_FALSE(checked) << text;
    if (!checked) {
      // A refused template also says why it was refused.
      EXPECT_FALSE(checked.error().empty());
    }
  }
}

}  // namespace
