// GET /metrics, /-/healthy and /-/ready: the text format as a real
// Prometheus parser reads it, the counters as calls end, readiness when the
// modems rest or the database goes away, and who may ask without the token.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "korva-dispatch/health/metrics.h"
#include "korva-dispatch/health/metrics_text.h"
#include "tests/support/dispatch_site.h"

namespace {

using namespace dispatch_test;
using dispatch::AttemptEnd;
using dispatch::CallOutcome;
using dispatch::MetricsText;
using dispatch::MetricType;
using dispatch::NotReached;
using nlohmann::json;

// One sample as prometheus_client's parser read it.
struct Parsed {
  // family is the family name the parser reports and name is the sample's own name; these can
  // differ for a counter, so value_of matches on name.
  std::string family, type, name;
  std::map<std::string, std::string> labels;
  double value = 0;
};

// The page parsed by the Python client library's text-format parser; a page
// it refuses fails the test.
std::vector<Parsed> parse_with_python(const std::string& page) {
  // The script prints one JSON object per sample, one per line. The value goes through repr, so
  // nan, inf, -inf and full double precision reach std::stod as text it reads back exactly.
  static const char* const kScript =
      "import json, sys\n"
      "from prometheus_client.parser import text_string_to_metric_families\n"
      "for f in text_string_to_metric_families(open(sys.argv[1], encoding='utf-8').read()):\n"
      "  for s in f.samples:\n"
      "    print(json.dumps({'family': f.name, 'type': f.type, 'name': s.name,\n"
      "                      'labels': s.labels, 'value': repr(s.value)}))\n";
  // The page is written to a file in a temporary directory, and the script opens it as UTF-8, so
  // line feeds and non-ASCII bytes in the page reach Python unchanged.
  TempDir dir;
  write_file(dir.at("page"), page);
  Child python("/usr/bin/python3", {"-c", kScript, dir.at("page")}, dir.path());
  // A nonzero exit, as when the parser refuses the page, is reported with Python's stderr and the
  // page. Whatever lines were printed are still parsed afterwards.
  const Finished f = python.wait(60);
  EXPECT_EQ(f.exit_code, 0) << f.err << "\n" << page;
  std::vector<Parsed> out;
  std::istringstream lines(f.out);
  // Each stdout line holds one sample. A line that is not JSON makes json::parse throw, which
  // fails the test.
  for (std::string line; std::getline(lines, line);) {
    const json j = json::parse(line);
    Parsed p;
    p.family = j["family"];
    p.type = j["type"];
    p.name = j["name"];
    // The labels are kept as a whole map, and value_of compares whole maps, so a sample with an
    // extra label does not match.
    p.labels = j["labels"].get<std::map<std::string, std::string>>();
    p.value = std::stod(j["value"].get<std::string>());
    out.push_back(p);
  }
  return out;
}

// The value of the sample NAME{LABELS}; NaN when the page lacks it.
double value_of(const std::vector<Parsed>& page, const std::string& name,
                const std::map<std::string, std::string>& labels = {}) {
  // The first sample with this name and exactly these labels wins; {} finds only an unlabelled
  // sample. A missing sample gives NaN, and NaN equals nothing, so callers test absence with
  // std::isnan.
  for (const Parsed& p : page)
    if (p.name == name && p.labels == labels) return p.value;
  return std::nan("");
}

TEST(MetricsText, EscapingAndValuesReadBackThroughAPrometheusParser) {
  struct Case {
    std::string label;
    double value;
  };
  // The cases cover each character a label value must escape (backslash, double quote, line feed),
  // all three together, an empty value and non-ASCII UTF-8. The values need fractional digits, a
  // tiny exponent, a negative sign or more than 32 bits.
  const Case cases[] = {
      {"plain", 0},
      {"back\\slash", 1},
      {"say \"hi\"", 2.5},
      {"two\nlines", 1765600000.125},
      {"\\\"\n", -3},
      {"", 1e-9},
      {"utf-8 \xc3\xa4", 123456789012},
  };
  std::vector<dispatch::Sample> samples;
  // Every sample carries two labels, the case's text under k and its index under i, so the round
  // trip also checks label sets of more than one pair.
  for (size_t i = 0; i < std::size(cases); ++i)
    samples.push_back({{{"k", cases[i].label}, {"i", std::to_string(i)}}, cases[i].value});
  MetricsText text;
  text.family("t_gauge", MetricType::gauge, "Help with \\ and\na line feed.", samples);
  text.family("t_total", MetricType::counter, "A counter.", {{{}, 7}});
  // NaN, +Inf and -Inf must be written in forms the Python parser accepts; the NaN is later
  // checked with isnan because it never compares equal.
  text.family(
      "t_special", MetricType::gauge, "Special values.",
      {{{{"v", "nan"}}, std::nan("")}, {{{"v", "inf"}}, INFINITY}, {{{"v", "-inf"}}, -INFINITY}});
  EXPECT_NE(text.text().find("# HELP t_gauge Help with \\\\ and\\na line feed.\n"),
            std::string::npos)
      << text.text();
  EXPECT_NE(text.text().find("# TYPE t_total counter\n"), std::string::npos);
  const auto page = parse_with_python(text.text());
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].label);
    // The comparison is exact, not approximate: 1765600000.125 needs all 13 of its significant
    // digits to come back through the text page.
    EXPECT_EQ(value_of(page, "t_gauge", {{"k", cases[i].label}, {"i", std::to_string(i)}}),
              cases[i].value);
  }
  EXPECT_EQ(value_of(page, "t_total"), 7);
  EXPECT_TRUE(std::isnan(value_of(page, "t_special", {{"v", "nan"}})));
  EXPECT_EQ(value_of(page, "t_special", {{"v", "inf"}}), INFINITY);
  EXPECT_EQ(value_of(page, "t_special", {{"v", "-inf"}}), -INFINITY);
  for (const Parsed& p : page) {
    if (p.family == "t") {
      EXPECT_EQ(p.type, "counter");
    }
  }
}

TEST(MetricsText, ValuesAreShortAndExact) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"}, {42, "42"}, {0.1, "0.1"}, {1765600000.125, "1765600000.125"}, {-2, "-2"}};
  // format_value yields short text for these cases, with no trailing ".0" and no exponent: 42
  // becomes "42", 0.1 becomes "0.1", and 1765600000.125 keeps every digit.
  for (const auto& [value, text] : cases) EXPECT_EQ(dispatch::format_value(value), text);
}

TEST(Metrics, HowARunEndedIsCounted) {
  struct Case {
    std::optional<std::string> marker;
    std::optional<int64_t> exit_code;
    bool acknowledged;
    std::optional<std::string> trouble;
    CallOutcome outcome;
  };
  const std::string t = "trouble";
  // Per these rows, a trouble value gives line_trouble whatever the marker or exit code, even 127
  // with no marker. An acknowledged run counts as acknowledged for both $*$ and $12*$. No marker
  // with exit 3 or no exit code is failed. $b$, $12$ and $G$ without acknowledgement are
  // not_acknowledged.
  const Case cases[] = {
      {"$*$", 0, true, {}, CallOutcome::acknowledged},
      {"$12*$", 0, true, {}, CallOutcome::acknowledged},
      {"$A$", 0, false, {}, CallOutcome::no_answer},
      {"$B$", 0, false, {}, CallOutcome::busy},
      {"$b$", 0, false, {}, CallOutcome::not_acknowledged},
      {"$12$", 0, false, {}, CallOutcome::not_acknowledged},
      {"$G$", 0, false, {}, CallOutcome::not_acknowledged},
      {"$E$", 0, false, {}, CallOutcome::failed},
      {{}, 3, false, {}, CallOutcome::failed},
      {{}, {}, false, {}, CallOutcome::failed},
      {"$C$", 0, false, t, CallOutcome::line_trouble},
      {"$D$", 0, false, t, CallOutcome::line_trouble},
      {{}, 127, false, t, CallOutcome::line_trouble},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker.value_or("no marker"));
    AttemptEnd end;
    end.marker = c.marker;
    end.exit_code = c.exit_code;
    end.acknowledged = c.acknowledged;
    end.trouble = c.trouble;
    EXPECT_EQ(dispatch::call_outcome(end), c.outcome);
  }
  struct Reason {
    std::optional<std::string> marker;
    std::optional<int64_t> exit_code;
    NotReached reason;
  };
  // not_reached_reason is given only marker and exit code. $C$ maps to no_dial_tone, $D$ to
  // modem_silent, exit 127 without a marker to korva_not_started, and no marker and no exit code
  // to not_prepared.
  const Reason reasons[] = {
      {"$C$", 0, NotReached::no_dial_tone},
      {"$D$", 0, NotReached::modem_silent},
      {{}, 127, NotReached::korva_not_started},
      {{}, {}, NotReached::not_prepared},
  };
  for (const Reason& r : reasons) {
    AttemptEnd end;
    end.marker = r.marker;
    end.exit_code = r.exit_code;
    EXPECT_EQ(dispatch::not_reached_reason(end), r.reason) << dispatch::reason_label(r.reason);
  }
}

TEST(Metrics, RoutesAreFixedPatternsNeverTheRawPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"/alerts", "/alerts"},
      {"/alerts/42", "/alerts/{id}"},
      {"/alerts/0049301234", "/alerts/{id}"},
      {"/alerts/4x", "other"},
      {"/alerts/", "other"},
      {"/alertmanager", "/alertmanager"},
      {"/alertmanager/oncall", "/alertmanager/{list}"},
      {"/alertmanager/a/b", "other"},
      {"/heartbeat/watchdog", "/heartbeat/{name}"},
      {"/heartbeat/", "other"},
      {"/metrics", "/metrics"},
      {"/-/healthy", "/-/healthy"},
      {"/-/ready", "/-/ready"},
      {"/call/0049301234", "other"},
      {"", "other"},
  };
  // route_label maps each path to one of a fixed set of patterns, so the request counter's route
  // label never grows with traffic. An id must be all digits ("4x" is other). An empty or extra
  // segment is other, as is any unknown or empty path.
  for (const auto& [path, route] : cases) EXPECT_EQ(dispatch::route_label(path), route) << path;
}

// Every label value a dashboard may plot is there from the start, with 0;
// without the database only the worker's own figures are shown.
TEST(Metrics, EverySeriesIsThereFromTheStart) {
  // A fresh Metrics with one idle modem: every outcome, reason and alert state must already show 0
  // before anything has happened.
  dispatch::Metrics metrics;
  metrics.set_modems({{"COM1", dispatch::ModemState::idle}});
  // An empty DbFigures still counts as a reachable database, so database_up is 1 and due_calls is
  // 0.
  const auto page = parse_with_python(metrics.page(dispatch::DbFigures{}));
  for (const CallOutcome o : dispatch::kCallOutcomes)
    EXPECT_EQ(value_of(page, "korva_dispatch_calls_total",
                       {{"outcome", std::string(dispatch::outcome_label(o))}}),
              0);
  for (const NotReached r : dispatch::kNotReachedReasons)
    EXPECT_EQ(value_of(page, "korva_dispatch_attempts_not_reached_total",
                       {{"reason", std::string(dispatch::reason_label(r))}}),
              0);
  for (const char* state :
       {"queued", "calling", "acknowledged", "exhausted", "cancelled", "resolved"})
    EXPECT_EQ(value_of(page, "korva_dispatch_alerts", {{"state", state}}), 0) << state;
  EXPECT_EQ(value_of(page, "korva_dispatch_modems", {{"state", "idle"}}), 1);
  // A modem state no modem is in still appears, with 0.
  EXPECT_EQ(value_of(page, "korva_dispatch_modems", {{"state", "out_of_rotation"}}), 0);
  EXPECT_EQ(value_of(page, "korva_dispatch_due_calls"), 0);
  EXPECT_EQ(value_of(page, "korva_dispatch_database_up"), 1);

  // With std::nullopt, database_up drops to 0 and due_calls is absent from the page (NaN here),
  // while the worker's own counters still read 0.
  const auto without_db = parse_with_python(metrics.page(std::nullopt));
  EXPECT_EQ(value_of(without_db, "korva_dispatch_database_up"), 0);
  EXPECT_TRUE(std::isnan(value_of(without_db, "korva_dispatch_due_calls")));
  EXPECT_EQ(value_of(without_db, "korva_dispatch_calls_total", {{"outcome", "busy"}}), 0);
}

// A worker with its HTTP API on a free loopback port.
class Served : public ::testing::Test {
 protected:
  // An empty db_url is handed to Site unchanged; ServedOnPostgres passes a fresh database URL
  // instead.
  explicit Served(const std::string& db_url = "") : site_(db_url) {}

  void start(const std::vector<std::string>& modems, const std::vector<std::string>& extra = {}) {
    // With SIGPIPE ignored, writing to a socket whose peer has closed returns an error instead of
    // ending the test process.
    signal(SIGPIPE, SIG_IGN);
    port_ = free_tcp_port();
    // --http and its port come first, and any extra arguments are appended after them.
    std::vector<std::string> args = {"--http", "127.0.0.1:" + std::to_string(port_)};
    args.insert(args.end(), extra.begin(), extra.end());
    worker_ = site_.serve(modems, args);
    // The worker printing "HTTP on" is taken as the sign that the listener is up; without this
    // wait, the first get could find nothing listening on the port.
    ASSERT_TRUE(wait_until([&] { return worker_->out().find("HTTP on") != std::string::npos; }, 20))
        << worker_->out() << worker_->err();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    // httplib takes this integer as seconds.
    client_->set_read_timeout(20);
  }
  // The health_open test calls this by hand and then resets worker_, so it can start a second
  // worker. The null check makes the fixture's own later TearDown do nothing for a worker already
  // stopped.
  void TearDown() override {
    if (!worker_) return;
    worker_->signal(SIGTERM);
    // SIGTERM must lead to a clean exit with code 0 within the wait.
    EXPECT_EQ(worker_->wait(30).exit_code, 0);
  }

  std::pair<int, std::string> get(const std::string& path, const httplib::Headers& headers = {}) {
    const auto res = client_->Get(path.c_str(), headers);
    // No response at all, such as a refused connection or a timeout, becomes status 0 with an
    // empty body, so the callers' code checks fail instead of touching a null result.
    if (!res) return {0, ""};
    return {res->status, res->body};
  }
  std::string scrape_text() {
    // A status other than 200 is reported, but the body is still returned for parsing.
    const auto [code, body] = get("/metrics", headers_);
    EXPECT_EQ(code, 200) << body;
    return body;
  }
  // Every scrape is itself a GET /metrics and so raises the /metrics request counter seen by later
  // scrapes.
  std::vector<Parsed> scrape() { return parse_with_python(scrape_text()); }
  // metric scrapes afresh on each call, which lets wait_until watch a value change over time.
  double metric(const std::string& name, const std::map<std::string, std::string>& labels = {}) {
    return value_of(scrape(), name, labels);
  }
  int ready() { return get("/-/ready", headers_).first; }

  Site site_;
  int port_ = 0;
  httplib::Headers headers_;
  std::unique_ptr<Child> worker_;
  std::unique_ptr<httplib::Client> client_;
};

// Each call ends with its own marker; the outcome counters, the alerts by
// state and the requests by route follow, and no number shows anywhere.
TEST_F(Served, CountersMoveAsCallsEnd) {
  // The last entry carries no $ marker; the expected counts below put it with $E$ under failed,
  // giving failed 2.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"0049301001", "$*$"}, {"0049301002", "$A$"}, {"0049301003", "$B$"},
      {"0049301004", "$b$"}, {"0049301005", "$E$"}, {"0049301006", "- 0 3"}};
  std::string script;
  for (const auto& [number, marker] : calls) script += number + " " + marker + "\n";
  site_.script(script);
  start({site_.modem("COM1")});
  const auto before = scrape();
  EXPECT_EQ(value_of(before, "korva_dispatch_calls_total", {{"outcome", "acknowledged"}}), 0);
  EXPECT_EQ(value_of(before, "korva_dispatch_modems", {{"state", "idle"}}), 1);
  EXPECT_EQ(ready(), 200);

  write_file(site_.dir().at("msg"), "m");
  std::vector<int64_t> ids;
  for (const auto& [number, marker] : calls)
    ids.push_back(site_.submit(
        {"--call", number, "--message", site_.dir().at("msg"), "--rounds", "1", "--gap", "0"}));
  // An alert that has left queued and calling has had its call end and be counted.
  for (const int64_t id : ids)
    EXPECT_TRUE(
        wait_until([&] { return site_.state(id) != "queued" && site_.state(id) != "calling"; }, 30))
        << site_.status(id).dump(2);
  // Both refused requests must reach the route counter: /alerts/999999 as /alerts/{id}, /calls/...
  // as other, each with code 404.
  EXPECT_EQ(get("/alerts/999999").first, 404);
  EXPECT_EQ(get("/calls/0049301001").first, 404);

  const std::string text = scrape_text();
  // The numbers went out in the submissions and the script, yet none may appear anywhere in the
  // metrics page, not even as a label value.
  for (const auto& [number, marker] : calls)
    EXPECT_EQ(text.find(number), std::string::npos) << text;
  const auto page = parse_with_python(text);
  const std::pair<const char*, double> outcomes[] = {{"acknowledged", 1}, {"no_answer", 1},
                                                     {"busy", 1},         {"not_acknowledged", 1},
                                                     {"failed", 2},       {"line_trouble", 0}};
  for (const auto& [outcome, n] : outcomes)
    EXPECT_EQ(value_of(page, "korva_dispatch_calls_total", {{"outcome", outcome}}), n) << outcome;
  EXPECT_EQ(value_of(page, "korva_dispatch_calls_started_total"), 6);
  EXPECT_EQ(value_of(page, "korva_dispatch_alerts", {{"state", "acknowledged"}}), 1);
  EXPECT_EQ(value_of(page, "korva_dispatch_alerts", {{"state", "exhausted"}}), 5);
  EXPECT_EQ(value_of(page, "korva_dispatch_alerts", {{"state", "resolved"}}), 0);
  EXPECT_EQ(value_of(page, "korva_dispatch_due_calls"), 0);
  EXPECT_EQ(value_of(page, "korva_dispatch_oldest_due_seconds"), 0);
  // This uses at least, not equal, since the fixture's own scrapes also add to this counter.
  EXPECT_GE(value_of(page, "korva_dispatch_http_requests_total",
                     {{"route", "/metrics"}, {"code", "200"}}),
            1);
  EXPECT_EQ(value_of(page, "korva_dispatch_http_requests_total",
                     {{"route", "/alerts/{id}"}, {"code", "404"}}),
            1);
  EXPECT_EQ(
      value_of(page, "korva_dispatch_http_requests_total", {{"route", "other"}, {"code", "404"}}),
      1);
}

// A dead line rests the only modem: the runs count as line trouble by
// reason, the alert waits as a due call, and the worker is not ready.
TEST_F(Served, EveryModemOutOfRotationIsNotReady) {
  start({site_.modem("COM1")}, {"--retry-after", "2"});
  EXPECT_EQ(ready(), 200);
  // The script is set only after the first readiness check, so the worker is already serving and
  // ready when its calls start ending with $C$.
  site_.script("* $C$\n");
  write_file(site_.dir().at("msg"), "m");
  const int64_t id = site_.submit({"--call", "5", "--message", site_.dir().at("msg")});
  ASSERT_TRUE(
      wait_until([&] { return worker_->out().find("out of rotation") != std::string::npos; }, 30))
      << worker_->out();
  // Readiness turns to 503 once the only modem is out of rotation.
  EXPECT_TRUE(wait_until([&] { return ready() == 503; }, 30));
  const auto [code, body] = get("/-/ready");
  EXPECT_EQ(code, 503);
  EXPECT_EQ(body, "every modem is out of rotation\n");
  // The alert has no modem to take it, so it waits as one due call.
  EXPECT_TRUE(wait_until([&] { return metric("korva_dispatch_due_calls") == 1; }, 30))
      << scrape_text();
  const auto page = scrape();
  EXPECT_EQ(value_of(page, "korva_dispatch_modems", {{"state", "out_of_rotation"}}), 1);
  EXPECT_EQ(value_of(page, "korva_dispatch_modems", {{"state", "idle"}}), 0);
  // Three in a row rest the modem; a slow machine may see its rest end.
  const double troubles =
      value_of(page, "korva_dispatch_calls_total", {{"outcome", "line_trouble"}});
  // $C$ runs count both as line_trouble and under no_dial_tone, so the second count must equal the
  // first exactly, whatever the first turned out to be.
  EXPECT_GE(troubles, 3);
  EXPECT_EQ(
      value_of(page, "korva_dispatch_attempts_not_reached_total", {{"reason", "no_dial_tone"}}),
      troubles);
  EXPECT_EQ(
      value_of(page, "korva_dispatch_attempts_not_reached_total", {{"reason", "modem_silent"}}), 0);
  // While it waits for a modem, the alert stays in calling, not queued.
  EXPECT_EQ(value_of(page, "korva_dispatch_alerts", {{"state", "calling"}}), 1);
  // The waiting due call ages, so oldest_due_seconds rises above 0.
  EXPECT_TRUE(wait_until([&] { return metric("korva_dispatch_oldest_due_seconds") > 0; }, 30));
  EXPECT_EQ(site_.state(id), "calling");
}

// The heartbeats and line checks the database holds are shown, by name
// and by device.
TEST_F(Served, HeartbeatsAndLineChecksFromTheDatabase) {
  {
    // The rows are written, and the handle closed at the end of the block, before the worker
    // starts, so the first scrape already sees them.
    auto db = open_migrated(site_.db());
    db->query("INSERT INTO heartbeats (name, last_beat_ms) VALUES ('watchdog', 1765600000500)");
    db->query(
        "INSERT INTO line_checks (worker, device, ok_ms) VALUES ('h:1', 'COM1', 1765600001000)");
    db->query(
        "INSERT INTO line_checks (worker, device, ok_ms) VALUES ('h:2', 'COM1', 1765600002000)");
  }
  start({site_.modem("COM1")});
  const auto page = scrape();
  // last_beat_ms is shown in seconds: 1765600000500 ms divided by 1000 is 1765600000.5.
  EXPECT_EQ(value_of(page, "korva_dispatch_heartbeat_last_beat_timestamp_seconds",
                     {{"name", "watchdog"}}),
            1765600000.5);
  // Two workers have line-check rows for COM1, and the per-modem series shows the later one:
  // 1765600002000 ms becomes 1765600002 s.
  EXPECT_EQ(
      value_of(page, "korva_dispatch_line_check_success_timestamp_seconds", {{"modem", "COM1"}}),
      1765600002);
}

// With and without health_open, with a token file: the health endpoints
// alone answer without the token.
TEST_F(Served, HealthOpenLetsOnlyTheHealthEndpointsWithoutTheToken) {
  const std::string token = site_.dir().at("token");
  // The file holds the secret with a trailing newline, while the Bearer header sends it without
  // one, so they match only if the newline is dropped on reading. The file is made readable by its
  // owner only.
  write_file(token, "s3cret\n");
  chmod(token.c_str(), 0600);
  const httplib::Headers bearer = {{"Authorization", "Bearer s3cret"}};
  struct Case {
    const char* path;
    int closed, open;  // status without the token
  };
  // Without --health-open every path needs the token; with it, only /-/healthy and /-/ready answer
  // without it.
  const Case cases[] = {{"/-/healthy", 401, 200},
                        {"/-/ready", 401, 200},
                        {"/metrics", 401, 401},
                        {"/alerts/1", 401, 401}};
  for (const bool health_open : {false, true}) {
    SCOPED_TRACE(health_open ? "health_open" : "closed");
    std::vector<std::string> extra = {"--http-token-file", token};
    if (health_open) extra.push_back("--health-open");
    start({site_.modem("COM1")}, extra);
    for (const Case& c : cases) {
      EXPECT_EQ(get(c.path).first, health_open ? c.open : c.closed) << c.path;
      // With the token no path is refused, though /alerts/1 may answer with some status other than
      // 200.
      EXPECT_NE(get(c.path, bearer).first, 401) << c.path;
    }
    EXPECT_EQ(get("/-/healthy", bearer), std::make_pair(200, std::string("OK\n")));
    EXPECT_EQ(get("/-/ready", bearer), std::make_pair(200, std::string("OK\n")));
    // A refused request is counted too.
    const auto page = parse_with_python(get("/metrics", bearer).second);
    EXPECT_EQ(value_of(page, "korva_dispatch_http_requests_total",
                       {{"route", "/alerts/{id}"}, {"code", "401"}}),
              1);
    // Stopping the worker here and resetting it lets the next pass start a new one, and keeps the
    // fixture's closing TearDown from signalling it again.
    TearDown();
    worker_.reset();
  }
  const Finished f = site_.cli(
      {"serve", "--health-open", "--korva", stand_in_bin(), "--modem", site_.modem("COM2")});
  // --health-open without --http is rejected at startup with exit code 2 and an error naming
  // --http.
  EXPECT_EQ(f.exit_code, 2);
  EXPECT_NE(f.err.find("--health-open needs --http"), std::string::npos) << f.err;
}

// PostgreSQL stops: not ready, the scrape still answers with the worker's
// own figures; it starts again: ready again.
class ServedOnPostgres : public Served {
 protected:
  // The cluster is a function-local static shared by every test of this fixture. An empty URL
  // gives Served an empty db_url, and the test then skips.
  ServedOnPostgres() : Served(cluster().url().empty() ? "" : cluster().new_database("metrics")) {}
  static PgCluster& cluster() {
    static PgCluster c;
    return c;
  }
};

TEST_F(ServedOnPostgres, TheDatabaseGoingAwayIsNotReady) {
  // The skip comes before start, so no worker is launched and TearDown finds worker_ null.
  if (cluster().url().empty()) GTEST_SKIP() << cluster().skip_reason();
  start({site_.modem("COM1")});
  EXPECT_EQ(ready(), 200);
  // With the whole cluster stopped, readiness must fall to 503, while /metrics still answers with
  // database_up 0 and the modem still idle.
  cluster().stop();
  EXPECT_TRUE(wait_until([&] { return ready() == 503; }, 30));
  EXPECT_EQ(get("/-/ready"), std::make_pair(503, std::string("database not reachable\n")));
  const auto page = scrape();
  EXPECT_EQ(value_of(page, "korva_dispatch_database_up"), 0);
  EXPECT_EQ(value_of(page, "korva_dispatch_modems", {{"state", "idle"}}), 1);
  // An empty result from start is required before recovery is checked: ready and database_up must
  // both come back.
  ASSERT_EQ(cluster().start(), "");
  EXPECT_TRUE(wait_until([&] { return ready() == 200; }, 30));
  EXPECT_TRUE(wait_until([&] { return metric("korva_dispatch_database_up") == 1; }, 30));
}

}  // namespace
