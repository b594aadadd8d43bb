/*
 * Builds the worker's metrics page in the Prometheus text format. Counters live in memory under
 * one mutex and are fed by the worker: runs started, ended calls by outcome and by not-reached
 * reason, modem states, line checks passed, and HTTP requests by route and code. Figures from the
 * database are read separately by read_db_figures and handed to page as an optional. When they are
 * absent, page reports database_up as 0 and leaves out the alert, due-call and heartbeat families.
 * route_label folds request paths into a fixed set of patterns, so the HTTP counter gets one label
 * per pattern rather than per path.
 */
#include "korva-dispatch/health/metrics.h"

#include <algorithm>

#include "korva-dispatch/health/metrics_text.h"

namespace dispatch {
namespace {

// Sets the order of the alert-state samples. Each listed state gets a sample, 0 when the database
// has no alert in it.
constexpr AlertState kAlertStates[] = {AlertState::queued,       AlertState::calling,
                                       AlertState::acknowledged, AlertState::exhausted,
                                       AlertState::cancelled,    AlertState::resolved};

// At most 18 digits, a value that always stays below the int64 limit; "/alerts/" followed by 19
// digits is labelled "other".
bool all_digits(std::string_view s) {
  return !s.empty() && s.size() <= 18 && s.find_first_not_of("0123456789") == std::string::npos;
}

// "/PREFIX/SEGMENT" with one non-empty segment after the prefix.
bool one_segment_under(std::string_view path, std::string_view prefix) {
  // A path shorter than the prefix yields a shorter substring and so fails here. "/heartbeat/db"
  // matches, while "/heartbeat/" and "/heartbeat/a/b" do not.
  if (path.substr(0, prefix.size()) != prefix) return false;
  const std::string_view rest = path.substr(prefix.size());
  return !rest.empty() && rest.find('/') == std::string_view::npos;
}

// Milliseconds to fractional seconds: 1500 gives 1.5.
double seconds(int64_t ms) { return static_cast<double>(ms) / 1000.0; }

}  // namespace

std::string_view outcome_label(CallOutcome outcome) {
  switch (outcome) {
    case CallOutcome::acknowledged:
      return "acknowledged";
    case CallOutcome::no_answer:
      return "no_answer";
    case CallOutcome::busy:
      return "busy";
    case CallOutcome::not_acknowledged:
      return "not_acknowledged";
    case CallOutcome::line_trouble:
      return "line_trouble";
    case CallOutcome::failed:
      return "failed";
  }
  // This return, like the ones after the two switches below, is reached only for a value that no
  // case names.
  return "failed";
}

std::string_view reason_label(NotReached reason) {
  switch (reason) {
    case NotReached::no_dial_tone:
      return "no_dial_tone";
    case NotReached::modem_silent:
      return "modem_silent";
    case NotReached::korva_not_started:
      return "korva_not_started";
    case NotReached::not_prepared:
      return "not_prepared";
  }
  return "not_prepared";
}

std::string_view modem_state_label(ModemState state) {
  switch (state) {
    case ModemState::idle:
      return "idle";
    case ModemState::calling:
      return "calling";
    case ModemState::out_of_rotation:
      return "out_of_rotation";
  }
  return "idle";
}

CallOutcome call_outcome(const AttemptEnd& end) { return meaning_of(end).outcome; }

NotReached not_reached_reason(const AttemptEnd& end) {
  // When the run's meaning has no not-reached reason, not_prepared is reported.
  return meaning_of(end).not_reached.value_or(NotReached::not_prepared);
}

// Exact paths are tried first, then the patterns. "/alerts/42" gives "/alerts/{id}", while
// "/alerts/abc" and "/alerts/" give "other".
std::string route_label(std::string_view path) {
  for (const std::string_view exact :
       {"/alerts", "/alertmanager", "/metrics", "/-/healthy", "/-/ready"})
    if (path == exact) return std::string(exact);
  if (one_segment_under(path, "/alertmanager/")) return "/alertmanager/{list}";
  if (one_segment_under(path, "/heartbeat/")) return "/heartbeat/{name}";
  if (path.substr(0, 8) == "/alerts/" && all_digits(path.substr(8))) return "/alerts/{id}";
  return "other";
}

Outcome<DbFigures> read_db_figures(Db& db, int64_t now_ms) {
  return outcome_of([&] {
    DbFigures f;
    // An alert whose state is NULL is counted under the key "".
    for (const Row& r : db.query("SELECT state, COUNT(*) FROM alerts GROUP BY state"))
      f.alerts_by_state[r.at(0).value_or("")] = as_int(r.at(1));
    // Counts alerts that are not busy, are queued or calling, and are due by now; MIN(due_ms) is
    // the one that has waited longest.
    const Rows due = db.query(
        "SELECT COUNT(*), MIN(due_ms) FROM alerts WHERE busy = 0 AND state IN (?, ?)"
        " AND due_ms <= ?",
        {std::string(state_text(AlertState::queued)), std::string(state_text(AlertState::calling)),
         now_ms});
    f.due_calls = as_int(due.at(0).at(0));
    // The wait is set only when something is due. For example, now 10000 and oldest due 4000 give
    // 6000 ms. The max keeps it from going negative.
    if (f.due_calls > 0) f.oldest_due_ms = std::max<int64_t>(0, now_ms - as_int(due.at(0).at(1)));
    // Takes the latest successful check per device.
    for (const Row& r : db.query("SELECT device, MAX(ok_ms) FROM line_checks"
                                 " WHERE ok_ms IS NOT NULL GROUP BY device"))
      f.line_check_ok_ms[r.at(0).value_or("")] = as_int(r.at(1));
    for (const Row& r :
         db.query("SELECT name, last_beat_ms FROM heartbeats WHERE last_beat_ms IS NOT NULL"))
      f.heartbeat_ms[r.at(0).value_or("")] = as_int(r.at(1));
    return f;
  });
}

void Metrics::call_started() {
  std::lock_guard lock(mutex_);
  ++started_;
}

void Metrics::call_ended(const RunMeaning& meaning) {
  std::lock_guard lock(mutex_);
  // Every ended run counts under its outcome, and also under its reason when it reached nobody.
  ++ended_[meaning.outcome];
  if (meaning.not_reached) ++not_reached_[*meaning.not_reached];
}

void Metrics::set_modems(std::map<std::string, ModemState> modems) {
  std::lock_guard lock(mutex_);
  // The whole map is replaced, so a modem left out of the new map drops out of the gauge.
  modems_ = std::move(modems);
}

std::map<std::string, ModemState> Metrics::modems() const {
  std::lock_guard lock(mutex_);
  return modems_;
}

void Metrics::line_check_passed(const std::string& device, int64_t at_ms) {
  std::lock_guard lock(mutex_);
  // operator[] starts a new device at 0, and the max keeps the latest time, so an older report
  // arriving later cannot move it back.
  int64_t& last = line_check_ok_ms_[device];
  last = std::max(last, at_ms);
}

void Metrics::http_request(std::string_view route, int code) {
  std::lock_guard lock(mutex_);
  ++http_[{std::string(route), code}];
}

std::string Metrics::page(const std::optional<DbFigures>& db) const {
  // The lock is held for the whole page, so all in-memory counters come from one moment.
  std::lock_guard lock(mutex_);
  MetricsText out;
  // A missing key counts 0, so every outcome and reason appears even before it first happens.
  const auto count = [](const auto& map, const auto& key) {
    const auto it = map.find(key);
    return it == map.end() ? 0.0 : static_cast<double>(it->second);
  };
  out.family("korva_dispatch_calls_started_total", MetricType::counter, "KORVA runs started.",
             {{{}, static_cast<double>(started_)}});
  std::vector<Sample> samples;
  for (const CallOutcome o : kCallOutcomes)
    samples.push_back({{{"outcome", std::string(outcome_label(o))}}, count(ended_, o)});
  out.family("korva_dispatch_calls_total", MetricType::counter, "Calls ended, by outcome.",
             samples);
  samples.clear();
  for (const NotReached r : kNotReachedReasons)
    samples.push_back({{{"reason", std::string(reason_label(r))}}, count(not_reached_, r)});
  out.family("korva_dispatch_attempts_not_reached_total", MetricType::counter,
             "Runs that reached nobody (not counted against the rounds), by reason.", samples);
  samples.clear();
  // Counts this worker's modems in each state; a state with no modem still gets a 0 sample.
  for (const ModemState s : kModemStates)
    samples.push_back(
        {{{"state", std::string(modem_state_label(s))}},
         static_cast<double>(std::count_if(modems_.begin(), modems_.end(),
                                           [&](const auto& m) { return m.second == s; }))});
  out.family("korva_dispatch_modems", MetricType::gauge, "This worker's modems, by state.",
             samples);
  samples.clear();
  // In-memory and database times are merged per device, keeping the later one. Memory 5000 and
  // database 7000 give 7000, reported as 7 seconds.
  std::map<std::string, int64_t> line_checks = line_check_ok_ms_;
  if (db)
    for (const auto& [device, ms] : db->line_check_ok_ms)
      line_checks[device] = std::max(line_checks[device], ms);
  for (const auto& [device, ms] : line_checks)
    samples.push_back({{{"modem", device}}, seconds(ms)});
  out.family("korva_dispatch_line_check_success_timestamp_seconds", MetricType::gauge,
             "When a modem last passed its line check (Unix time).", samples);
  samples.clear();
  // Only route and code pairs that have been answered appear here; there are no zero samples.
  for (const auto& [key, n] : http_)
    samples.push_back(
        {{{"route", key.first}, {"code", std::to_string(key.second)}}, static_cast<double>(n)});
  out.family("korva_dispatch_http_requests_total", MetricType::counter,
             "HTTP requests answered, by route pattern and status code.", samples);
  out.family("korva_dispatch_database_up", MetricType::gauge,
             "1 when the database answered this scrape.", {{{}, db ? 1.0 : 0.0}});
  // Without database figures, the families after this one are left out.
  if (!db) return out.text();
  samples.clear();
  for (const AlertState s : kAlertStates)
    samples.push_back({{{"state", std::string(state_text(s))}},
                       count(db->alerts_by_state, std::string(state_text(s)))});
  out.family("korva_dispatch_alerts", MetricType::gauge, "Alerts in the database, by state.",
             samples);
  out.family("korva_dispatch_due_calls", MetricType::gauge,
             "Calls due now that no modem has taken yet.",
             {{{}, static_cast<double>(db->due_calls)}});
  out.family("korva_dispatch_oldest_due_seconds", MetricType::gauge,
             "How long the oldest due call has waited; 0 when none is due.",
             {{{}, seconds(db->oldest_due_ms)}});
  samples.clear();
  // Only heartbeats that have beaten at least once appear, because the query skips NULL times.
  for (const auto& [name, ms] : db->heartbeat_ms)
    samples.push_back({{{"name", name}}, seconds(ms)});
  out.family("korva_dispatch_heartbeat_last_beat_timestamp_seconds", MetricType::gauge,
             "When each heartbeat last beat (Unix time).", samples);
  return out.text();
}

}  // namespace dispatch
