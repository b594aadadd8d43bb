// What the far end's entry before star does (acknowledge, pass on, silence
// the group in Alertmanager), and the redial of a number that did not answer.
#include <gtest/gtest.h>
#include <httplib.h>

#include <ctime>
#include <mutex>
#include <thread>

#include "korva-dispatch/base/iso_time.h"
#include "korva-dispatch/worker/journal.h"
#include "korva-dispatch/alert/key_action.h"
#include "korva-dispatch/config/modem_conf.h"
#include "tests/support/dispatch_site.h"
#include "tests/support/forked_worker.h"

namespace {

using namespace dispatch_test;
using dispatch::AlertStore;
using dispatch::KeyAction;
using dispatch::NewAlert;
using nlohmann::json;

// The key table the keyed alerts carry: the empty key stands for star alone, "2" passes the alert
// on and "3" silences for 30 minutes. Any entry the table does not name falls back to
// acknowledging, as the checks below expect.
constexpr const char* kKeys = R"({"": "acknowledge", "2": "next", "3": "silence:30"})";
// Common labels of the alert group; the silence test expects exactly these two, each as an
// equality matcher.
constexpr const char* kLabels = R"({"alertname": "DiskFull", "instance": "db1"})";

TEST(KeyActions, EntriesAndActionTexts) {
  // A marker with a star yields the digits before the star, and none for star alone. A marker
  // without a star, like "$A$" or "$2$", yields no entry at all.
  const std::vector<std::pair<std::string, std::optional<std::string>>> entries = {
      {"$*$", ""},           {"$2*$", "2"},         {"$12*$", "12"},
      {"$A$", std::nullopt}, {"$2$", std::nullopt}, {"$b$", std::nullopt}};
  for (const auto& [marker, entry] : entries)
    EXPECT_EQ(dispatch::entry_of_marker(marker), entry) << marker;

  // An empty kind means the text must be refused; minutes stays 0 for any kind but silence.
  struct Case {
    std::string text;
    std::optional<KeyAction::Kind> kind;
    int64_t minutes = 0;
  };
  // Silence needs a positive minute count, so zero, empty, negative and the oversized count are
  // all refused. Matching is case-sensitive, so "Next" fails.
  const std::vector<Case> texts = {
      {"acknowledge", KeyAction::Kind::acknowledge},
      {"next", KeyAction::Kind::next},
      {"silence:30", KeyAction::Kind::silence, 30},
      {"silence:0", std::nullopt},
      {"silence:", std::nullopt},
      {"silence:-5", std::nullopt},
      {"silence:99999999", std::nullopt},
      {"Next", std::nullopt},
  };
  for (const Case& c : texts) {
    const auto action = dispatch::key_action_from_text(c.text);
    ASSERT_EQ(action.has_value(), c.kind.has_value()) << c.text;
    if (!action) continue;
    EXPECT_EQ(action->kind, *c.kind) << c.text;
    EXPECT_EQ(action->silence_minutes, c.minutes) << c.text;
    // Each accepted text is rebuilt unchanged from its parsed action, so parsing and writing must
    // stay in step.
    EXPECT_EQ(dispatch::key_action_text(*action), c.text);
  }

  // A table that cannot be read, or an action it does not know, acknowledges.
  using K = KeyAction::Kind;
  // nullopt stands for an alert with no key table; then any entry acknowledges.
  EXPECT_EQ(dispatch::action_for_entry(std::nullopt, "2").kind, K::acknowledge);
  EXPECT_EQ(dispatch::action_for_entry(std::string(kKeys), "2").kind, K::next);
  EXPECT_EQ(dispatch::action_for_entry(std::string(kKeys), "9").kind, K::acknowledge);
  EXPECT_EQ(dispatch::action_for_entry(std::string("{not json"), "2").kind, K::acknowledge);
  EXPECT_EQ(dispatch::action_for_entry(std::string(R"({"2": "explode"})"), "2").kind,
            K::acknowledge);
  // keys_to_json must write a table that action_for_entry reads back; here entry "3" keeps its 15
  // minutes.
  const std::map<std::string, KeyAction> table = {{"2", {K::next, 0}}, {"3", {K::silence, 15}}};
  EXPECT_EQ(dispatch::action_for_entry(dispatch::keys_to_json(table), "3").silence_minutes, 15);
}

// A pass kept while the database was away is still a pass when recorded.
TEST(KeyActions, APassSurvivesTheJournal) {
  // The pending outcome stands for a call that ended with "$2*$" and passed the alert on.
  // next_at_once must survive the write and read, and acknowledged must stay false, so a pass is
  // not turned into an acknowledgement.
  TempDir dir;
  dispatch::PendingOutcome pending;
  pending.attempt_id = 7;
  pending.end.end_ms = 1234;
  pending.end.marker = "$2*$";
  pending.end.exit_code = 0;
  pending.end.next_at_once = true;
  ok(dispatch::write_journal(dir.at("journal"), {pending}));
  const auto read = dispatch::read_journal(dir.at("journal"));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_TRUE(read[0].end.next_at_once);
  EXPECT_FALSE(read[0].end.acknowledged);
}

// Alertmanager's silence API as far as korva-dispatch uses it: the bodies
// POSTed to it, answered with `status`.
class FakeAlertmanager {
 public:
  // The port is picked before binding; if another process takes it meanwhile, the test fails
  // instead of hanging. The handler runs on the server's thread, so bodies_ is touched only under
  // the mutex.
  explicit FakeAlertmanager(int status = 200) : port_(free_tcp_port()) {
    server_.Post("/api/v2/silences",
                 [this, status](const httplib::Request& req, httplib::Response& res) {
                   {
                     std::lock_guard lock(mutex_);
                     bodies_.push_back(req.body);
                   }
                   res.status = status;
                   res.set_content(R"({"silenceID": "fake-1"})", "application/json");
                 });
    if (!server_.bind_to_port("127.0.0.1", port_)) ADD_FAILURE() << "port " << port_ << " taken";
    // listen_after_bind blocks, so it runs on its own thread; the destructor's stop lets it return
    // before the join.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeAlertmanager() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy, so the caller can read it while the server keeps appending.
  std::vector<std::string> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }

 private:
  int port_;
  httplib::Server server_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> bodies_;
};

dispatch::ServeOptions worker_options(Site& site, const std::vector<std::string>& devices) {
  dispatch::ServeOptions options;
  options.db_url = site.db();
  for (const std::string& device : devices)
    options.modems.push_back(ok(dispatch::read_modem_conf(site.modem(device))));
  options.programs.korva = stand_in_bin();
  options.retry_s = 1;
  options.grace_s = 5;
  return options;
}

// rounds defaults to 3, and keys may be nullopt for an alert without a table.
NewAlert keyed_alert(std::vector<std::string> calls, std::optional<std::string> keys,
                     int64_t rounds = 3) {
  NewAlert alert;
  alert.calls = std::move(calls);
  alert.message = "message";
  alert.rounds = rounds;
  // Far longer than the test: a second call within it came without the gap.
  alert.gap_s = 3600;
  alert.keys_json = std::move(keys);
  alert.group_key = "{}:{alertname=\"DiskFull\"}";
  alert.list_name = "ops";
  alert.common_labels_json = kLabels;
  return alert;
}

// "2026-12-12T22:31:05Z" in ms since the epoch.
int64_t iso_ms(const json& text) {
  // tm starts zeroed, and timegm reads it as UTC to match the trailing Z. Only whole seconds are
  // parsed, so "1970-01-01T00:00:10Z" gives 10000.
  std::tm tm{};
  const std::string s = text.get<std::string>();
  if (!strptime(s.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm)) ADD_FAILURE() << "not a time: " << s;
  return static_cast<int64_t>(timegm(&tm)) * 1000;
}

// Any state but queued or calling counts as final, for example acknowledged or exhausted.
bool ended(const std::string& state) { return state != "queued" && state != "calling"; }

TEST(KeyActions, EachEntryDoesWhatTheCallListSays) {
  struct Case {
    const char* what;
    NewAlert alert;
    const char* state;
    std::vector<std::string> called;
  };
  // Each case has its own numbers, so the script can answer each one differently. The second
  // number of a list is called only if the first did not end the alert, so a called list with one
  // number shows that the entry ended it.
  std::vector<Case> cases = {
      {"star alone acknowledges", keyed_alert({"101", "901"}, kKeys), "acknowledged", {"101"}},
      {"2* passes it on at once",
       keyed_alert({"102", "103"}, kKeys),
       "acknowledged",
       {"102", "103"}},
      {"3* acknowledges and silences", keyed_alert({"104", "902"}, kKeys), "acknowledged", {"104"}},
      {"an entry the table does not name acknowledges",
       keyed_alert({"105", "903"}, kKeys),
       "acknowledged",
       {"105"}},
      {"without a table 2* acknowledges, as always",
       keyed_alert({"106", "904"}, std::nullopt),
       "acknowledged",
       {"106"}},
      {"passed on by the last number of the last round",
       keyed_alert({"107"}, kKeys, 1),
       "exhausted",
       {"107"}},
  };
  Site site;
  // Each script line maps a number to the marker its call ends with, and "*" covers any other
  // number. 107 passes on with no number left, so its alert runs out as exhausted.
  site.script("* $*$\n101 $*$\n102 $2*$\n103 $*$\n104 $3*$\n105 $5*$\n106 $2*$\n107 $2*$\n");
  FakeAlertmanager alertmanager;
  std::vector<int64_t> ids;
  {
    // The alerts are stored before the worker starts, so every one is queued when it begins.
    auto db = open_migrated(site.db());
    for (const Case& c : cases)
      ids.push_back(ok(AlertStore(*db).submit(c.alert, dispatch::now_ms())));
  }
  dispatch::ServeOptions options = worker_options(site, {"COM1", "COM2"});
  options.routing.alertmanager_url = alertmanager.url();
  ForkedWorker worker(options, site.dir().path(), site.env(), site.dir().at("worker.log"));
  ASSERT_TRUE(wait_until(
      [&] {
        return std::all_of(ids.begin(), ids.end(),
                           [&](int64_t id) { return ended(site.state(id)); });
      },
      60))
      << read_file(site.dir().at("worker.log"));
  // The alerts can all end before the silence is posted, so the test waits for the POST before
  // stopping the worker.
  ASSERT_TRUE(wait_until([&] { return !alertmanager.bodies().empty(); }, 30));
  EXPECT_EQ(worker.stop(), 0);

  for (size_t i = 0; i < cases.size(); ++i) {
    const json s = site.status(ids[i]);
    EXPECT_EQ(s["state"], cases[i].state) << cases[i].what << "\n" << s.dump(2);
    std::vector<std::string> called;
    for (const json& a : s["attempts"]) called.push_back(a["number"]);
    EXPECT_EQ(called, cases[i].called) << cases[i].what;
  }
  // The pass is recorded as what it was.
  const json passed = site.status(ids[1]);
  // dump() turns the reason into text even when it is missing or null, so the search fails the
  // check instead of throwing.
  EXPECT_NE(passed["attempts"][0]["reason"].dump().find("passed on"), std::string::npos)
      << passed.dump(2);

  const auto bodies = alertmanager.bodies();
  // ids[2] is the 3* alert, whose id the silence comment must carry.
  ASSERT_EQ(bodies.size(), 1u) << "one silence, for the 3* alone";
  const json silence = json::parse(bodies[0]);
  json matchers = silence["matchers"];
  // The matchers are sorted by name, so the comparison does not depend on the order they were sent
  // in.
  std::sort(matchers.begin(), matchers.end(),
            [](const json& a, const json& b) { return a["name"] < b["name"]; });
  EXPECT_EQ(matchers, json::parse(R"([
      {"name": "alertname", "value": "DiskFull", "isRegex": false, "isEqual": true},
      {"name": "instance", "value": "db1", "isRegex": false, "isEqual": true}])"));
  const int64_t starts = iso_ms(silence["startsAt"]);
  const int64_t ends = iso_ms(silence["endsAt"]);
  // "silence:30" gives 30 minutes, 1 800 000 ms from start to end.
  EXPECT_EQ(ends - starts, 30 * 60 * 1000);
  EXPECT_EQ(silence["createdBy"], "korva-dispatch");
  EXPECT_NE(silence["comment"].get<std::string>().find(std::to_string(ids[2])), std::string::npos);
}

// A silence that cannot be made is logged and kept as the attempt's reason;
// the acknowledgement stands.
TEST(KeyActions, ASilenceThatFailsLeavesTheAcknowledgement) {
  // One server answering 500 serves two cases, and only the case with labels should reach it.
  FakeAlertmanager refusing(500);
  struct Case {
    const char* what;
    std::optional<std::string> url;
    std::optional<std::string> labels;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"Alertmanager refuses", refusing.url(), kLabels, "Alertmanager answered 500"},
      {"nothing listens", "http://127.0.0.1:" + std::to_string(free_tcp_port()), kLabels,
       "not reached"},
      {"no URL configured", std::nullopt, kLabels, "no Alertmanager URL"},
      {"no common labels", refusing.url(), std::nullopt, "no common labels"},
  };
  for (const Case& c : cases) {
    // Each case gets its own site and worker, so attempts and logs do not mix.
    Site site;
    site.script("* $3*$\n");
    NewAlert alert = keyed_alert({"301", "302"}, kKeys);
    alert.common_labels_json = c.labels;
    const int64_t id = ok(AlertStore(*open_migrated(site.db())).submit(alert, dispatch::now_ms()));
    dispatch::ServeOptions options = worker_options(site, {"COM1"});
    options.routing.alertmanager_url = c.url;
    ForkedWorker worker(options, site.dir().path(), site.env(), site.dir().at("worker.log"));
    ASSERT_TRUE(site.wait_state(id, "acknowledged")) << c.what;
    // The acknowledgement can be visible before the silence attempt is done, so the test waits
    // until the single attempt carries a reason string.
    ASSERT_TRUE(wait_until(
        [&] {
          const json s = site.status(id);
          return s["attempts"].size() == 1 && s["attempts"][0]["reason"].is_string();
        },
        30))
        << c.what << "\n"
        << site.status(id).dump(2);
    EXPECT_EQ(worker.stop(), 0);
    const json s = site.status(id);
    EXPECT_EQ(s["state"], "acknowledged") << c.what;
    EXPECT_NE(s["attempts"][0]["reason"].get<std::string>().find(c.reason), std::string::npos)
        << c.what << "\n"
        << s.dump(2);
    EXPECT_NE(read_file(site.dir().at("worker.log")).find(c.reason), std::string::npos) << c.what;
  }
  // Of the two cases aimed at the refusing server, only the one with labels posts.
  EXPECT_EQ(refusing.bodies().size(), 1u) << "no request without labels to match";
}

// The store's side of the redial: which number each call goes to, by the
// markers the calls ended with.
TEST(Redial, ANumberThatDidNotAnswerIsCalledOnceMorePerRound) {
  // The loop plays the worker by hand: it claims, records the marker, then reads due_ms to learn
  // when the next claim may happen.
  struct Case {
    const char* what;
    int64_t redial_after_s;
    int64_t rounds;
    std::vector<std::string> markers;
    std::vector<std::string> called;
    const char* state;
  };
  // "$A$" is taken as no answer and redialled once, while "$B$" is busy and is not. With two
  // rounds, the same pattern repeats in each round.
  const std::vector<Case> cases = {
      {"each number twice", 60, 1, {"$A$", "$A$", "$A$", "$A$"}, {"A", "A", "B", "B"}, "exhausted"},
      {"once per number per round",
       60,
       2,
       {"$A$", "$A$", "$A$", "$A$", "$A$", "$A$", "$A$", "$A$"},
       {"A", "A", "B", "B", "A", "A", "B", "B"},
       "exhausted"},
      {"the redial acknowledged", 60, 1, {"$A$", "$*$"}, {"A", "A"}, "acknowledged"},
      {"busy is not redialled", 60, 1, {"$B$", "$A$", "$A$"}, {"A", "B", "B"}, "exhausted"},
      {"no redial time", 0, 1, {"$A$", "$A$"}, {"A", "B"}, "exhausted"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto db = open_migrated("sqlite:" + dir.at("alerts.db"));
    AlertStore store(*db);
    NewAlert alert;
    alert.calls = {"A", "B"};
    alert.message = "m";
    alert.rounds = c.rounds;
    alert.gap_s = 10;
    alert.redial_after_s = c.redial_after_s;
    // Each later claim is made at the due time of the call before it.
    int64_t now = 1'000'000;
    const int64_t id = ok(store.submit(alert, now));
    std::vector<std::string> called;
    bool redial_next = false;
    for (const std::string& marker : c.markers) {
      const auto claim = ok(store.claim("w", "COM1", now, 30000));
      ASSERT_TRUE(claim) << c.what << " after " << called.size() << " calls";
      if (redial_next) {
        EXPECT_EQ(claim->number, called.back()) << c.what;
      }
      called.push_back(claim->number);
      dispatch::AttemptEnd end;
      end.end_ms = now + 1000;
      end.marker = marker;
      end.exit_code = 0;
      end.acknowledged = marker == "$*$";
      ok(store.record(claim->attempt_id, end));
      const int64_t due =
          dispatch::as_int(db->query("SELECT due_ms FROM alerts WHERE id = ?", {id}).at(0).at(0));
      // A redial is expected exactly when due equals the call's end plus redial_after_s. For
      // example, an end of 1 001 000 with 60 s gives 1 061 000. Otherwise due comes from the gap.
      redial_next =
          due == end.end_ms + c.redial_after_s * 1000 && c.redial_after_s > 0 && marker == "$A$";
      // Not before its time: the redial's, else the gap's.
      EXPECT_FALSE(ok(store.claim("w", "COM1", due - 1, 30000))) << c.what;
      now = due;
    }
    EXPECT_EQ(called, c.called) << c.what;
    EXPECT_EQ(dispatch::state_text(ok(store.load(id))->state), std::string(c.state)) << c.what;
  }
}

// With gap_s 0 and a redial time of 1 s, the only waits are the redials. Each redial must start at
// least 1000 ms after the previous call ended.
TEST(Redial, TheWorkerCallsANumberAgainAfterTheRedialTime) {
  Site site;
  site.script("* $A$\n");
  NewAlert alert;
  alert.calls = {"401", "402"};
  alert.message = "m";
  alert.rounds = 1;
  alert.gap_s = 0;
  alert.redial_after_s = 1;
  const int64_t id = ok(AlertStore(*open_migrated(site.db())).submit(alert, dispatch::now_ms()));
  ForkedWorker worker(worker_options(site, {"COM1"}), site.dir().path(), site.env(),
                      site.dir().at("worker.log"));
  ASSERT_TRUE(site.wait_state(id, "exhausted", 60)) << read_file(site.dir().at("worker.log"));
  EXPECT_EQ(worker.stop(), 0);
  const auto calls = read_call_log(site.log());
  std::vector<std::string> called;
  for (const LoggedCall& c : calls) called.push_back(c.number);
  EXPECT_EQ(called, (std::vector<std::string>{"401", "401", "402", "402"}));
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_GE(calls[1].start_ms - calls[0].end_ms, 1000) << "the redial waits its time";
  EXPECT_GE(calls[3].start_ms - calls[2].end_ms, 1000);
}

}  // namespace
