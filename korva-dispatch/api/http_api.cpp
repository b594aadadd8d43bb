/*
 * Serves the worker's HTTP endpoints through one Api object that HttpApi::start builds. start
 * parses the listen address, opens the API's own database connection and binds before any
 * listening thread exists. Each request passes admit (token, then content type) before routing, is
 * counted in the metrics after routing, and is logged once together with any alert ids its handler
 * left in the thread-local stored_ids. Handlers run inside handle, which turns a thrown exception
 * into a logged 500. Each use of the shared connection or store happens under mutex_, and a stored
 * alert calls on_alert_.
 */
#include "korva-dispatch/api/http_api.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "korva-dispatch/alert/alert_limits.h"
#include "korva-dispatch/alert/alert_request.h"
#include "korva-dispatch/alert/status_text.h"
#include "korva-dispatch/alertmanager/alertmanager_intake.h"
#include "korva-dispatch/base/base64.h"
#include "korva-dispatch/base/iso_time.h"
#include "korva-dispatch/base/log.h"
#include "korva-dispatch/http/http_server.h"
#include "korva-dispatch/store/alert_store.h"
#include "korva-dispatch/store/heartbeat_store.h"
#include "korva-dispatch/store/live_alerts.h"
#include "korva-dispatch/store/ready_probe.h"
#include "korva-dispatch/store/schema.h"

namespace dispatch {
namespace {

using nlohmann::json;

// Every JSON answer goes through here: status and body are set together, and the body is one line
// of compact JSON ending in a newline.
void answer(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump() + "\n", "application/json");
}

// Takes signed integers, and unsigned ones below 2^62 (4,611,686,018,427,387,904), which fit
// int64_t unchanged; floats, strings and larger numbers give nothing.
std::optional<int64_t> whole_number(const json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_unsigned() && v.get<uint64_t>() < (uint64_t{1} << 62))
    return static_cast<int64_t>(v.get<uint64_t>());
  return std::nullopt;
}

// A request that cannot become an alert fails with the reason for its 400.
Outcome<std::string> number_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  // A non-negative whole number is taken as its decimal text, so 4915551234 becomes "4915551234";
  // a negative number or a float is refused.
  if (const auto n = whole_number(v); n && *n >= 0) return std::to_string(*n);
  return Failure{"'calls' must list telephone numbers as strings"};
}

// Turns a POST /alerts body into one NewAlert. 'calls' must be present and a list, and an empty
// list is not refused here. 'message' is base64-decoded and 'say' is taken as it is; at least one
// of them is needed. 'rounds' and 'gap' are optional whole numbers that replace the NewAlert's own
// values.
Outcome<NewAlert> alert_from_body(const json& body) {
  if (!body.is_object()) return Failure{"the body must be a JSON object"};
  NewAlert alert;
  if (!body.contains("calls")) return Failure{"missing field 'calls'"};
  if (!body["calls"].is_array()) return Failure{"'calls' must be a list"};
  for (const json& n : body["calls"]) {
    auto number = number_text(n);
    if (!number) return number.failure();
    alert.calls.push_back(std::move(*number));
  }
  if (body.contains("message")) {
    if (!body["message"].is_string()) return Failure{"'message' must be a base64 string"};
    alert.message = base64_decode(body["message"].get<std::string>());
    if (!alert.message) return Failure{"'message' is not valid base64"};
  }
  if (body.contains("say")) {
    if (!body["say"].is_string()) return Failure{"'say' must be a string"};
    alert.say = body["say"].get<std::string>();
  }
  if (!alert.message && !alert.say) return Failure{"missing field 'message' or 'say'"};
  // One loop serves both optional integers, each key paired with the field it fills: "rounds": 3
  // sets alert.rounds to 3, while a "gap" of 2.5 fails with "'gap' must be a whole number".
  for (const auto& [key, field] : {std::pair{"rounds", &alert.rounds}, {"gap", &alert.gap_s}}) {
    if (!body.contains(key)) continue;
    const auto n = whole_number(body[key]);
    if (!n) return Failure{std::string("'") + key + "' must be a whole number"};
    *field = *n;
  }
  return alert;
}

// The alert ids a request stored, for its access-log line; requests run
// one per thread from reading to answering.
thread_local std::vector<int64_t> stored_ids;

// How long /-/ready waits for the database.
constexpr std::chrono::milliseconds kReadyLimit{2000};

// Only these exact paths count; "/-/ready/" or a query-less variant with a suffix does not.
bool is_health_path(const std::string& path) { return path == "/-/healthy" || path == "/-/ready"; }

// One line per request, never with the token or the message.
void access_log(const std::string& line) {
  // The mutex puts the lines of concurrent request threads one after another.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  log_line("korva-dispatch: http " + line);
}

class Api final : public HttpApi {
 public:
  Api(std::unique_ptr<Db> db, const std::string& db_url, const HttpSettings& settings,
      const Programs& programs, std::function<void()> on_alert, Metrics& metrics)
      : db_(std::move(db)),
        store_(*db_),
        settings_(settings),
        programs_(programs),
        on_alert_(std::move(on_alert)),
        metrics_(metrics),
        ready_probe_(db_url),
        server_(settings.limits, access_log) {
    // A false from admit marks the request as handled, so the 401 or 415 that admit wrote is sent
    // and no route runs.
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      return admit(req, res) ? httplib::Server::HandlerResponse::Unhandled
                             : httplib::Server::HandlerResponse::Handled;
    });
    // Counted before the answer is written, so that a client's next scrape
    // sees its request.
    server_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      // The metric is keyed by route_label of the path rather than by the raw path.
      metrics_.http_request(route_label(req.path), res.status);
    });
    server_.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::string line = req.remote_addr + ":" + std::to_string(req.remote_port) + " " +
                         (req.method.empty() ? "-" : req.method) + " " +
                         (req.path.empty() ? "-" : req.path) + " " + std::to_string(res.status);
      if (!stored_ids.empty()) {
        line += " ids";
        for (const int64_t id : stored_ids) line += " " + std::to_string(id);
      }
      // The ids are cleared after every line because the vector is thread_local: otherwise the
      // next request served on the same thread would log them again.
      stored_ids.clear();
      access_log(line);
    });
    server_.Post("/alerts", [this](const httplib::Request& req, httplib::Response& res) {
      handle(res, [&] {
        const auto body = parse(req.body);
        if (!body) return answer(res, 400, {{"error", body.error()}});
        const auto alert = alert_from_body(*body);
        if (!alert) return answer(res, 400, {{"error", alert.error()}});
        // The single alert is wrapped in a vector so that store's checks and submit apply to it;
        // the reply answers with its id as {"id": n}.
        store(res, {*alert}, [](const std::vector<int64_t>& ids) {
          return json{{"id", ids.at(0)}};
        });
      });
    });
    server_.Post("/alertmanager", [this](const httplib::Request& req, httplib::Response& res) {
      alertmanager(req, res, std::nullopt);
    });
    server_.Post(R"(/alertmanager/([^/]+))",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   // The captured segment goes to the intake as the path's list name; the plain
                   // /alertmanager route passes none.
                   alertmanager(req, res, req.matches[1].str());
                 });
    // Heartbeat names are 1 to 200 characters without a slash; a longer name matches no route.
    server_.Post(R"(/heartbeat/([^/]{1,200}))",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   handle(res, [&] { beat(req.matches[1].str(), res); });
                 });
    server_.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
      handle(res, [&] {
        std::optional<DbFigures> figures;
        {
          std::lock_guard lock(mutex_);
          // The database figures are read under mutex_. A failed read is logged, and the page is
          // still served without them.
          auto read = read_db_figures(*db_, now_ms());
          if (read)
            figures = std::move(*read);
          else
            log_problem("korva-dispatch: metrics: " + read.error());
        }
        res.set_content(metrics_.page(figures), "text/plain; version=0.0.4; charset=utf-8");
      });
    });
    // Liveness answers without touching the database or the modems.
    server_.Get("/-/healthy", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("OK\n", "text/plain; charset=utf-8");
    });
    server_.Get("/-/ready", [this](const httplib::Request&, httplib::Response& res) {
      handle(res, [&] {
        const auto why_not = not_ready();
        res.status = why_not ? 503 : 200;
        res.set_content(why_not ? *why_not + "\n" : "OK\n", "text/plain; charset=utf-8");
      });
    });
    // At most 18 digits, so std::stoll stays below 2^63: 999,999,999,999,999,999 is the largest id
    // accepted.
    server_.Get(R"(/alerts/(\d{1,18}))",
                [this](const httplib::Request& req, httplib::Response& res) {
                  handle(res, [&] {
                    // Outcome has no default constructor, so it starts as a failure; the load is
                    // assigned inside the lock scope so the lock is released before the answer is
                    // built.
                    Outcome<std::optional<AlertView>> view = Failure{};
                    {
                      std::lock_guard lock(mutex_);
                      view = store_.load(std::stoll(req.matches[1].str()));
                    }
                    if (!view)
                      internal_error(res, view.error());
                    else if (!*view)
                      answer(res, 404, {{"error", "no such alert"}});
                    else
                      answer(res, 200, alert_json(**view));
                  });
                });
  }

  Outcome<void> bind(const std::string& host, int port) { return server_.bind(host, port); }
  // Listening starts only after a successful bind, so start reports a bind failure before any
  // thread exists.
  void run() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // Stops the server and then joins its thread. The destructor calls this again, and a second call
  // finds the thread no longer joinable.
  void stop() override {
    server_.stop_all();
    if (thread_.joinable()) thread_.join();
  }
  ~Api() override { stop(); }

 private:
  // The token, then the body's type, before the body is read. With
  // health_open a monitor may ask whether the process serves and is ready
  // without the token: those answers tell nothing about the alerts.
  bool admit(const httplib::Request& req, httplib::Response& res) const {
    // The token is waived only for GET on the two health paths, and only when health_open is set.
    const bool open = settings_.health_open && req.method == "GET" && is_health_path(req.path);
    // With no token configured, every request passes this check.
    if (settings_.token && !open &&
        !settings_.token->admits(req.get_header_value("Authorization"))) {
      res.set_header("WWW-Authenticate", "Bearer");
      answer(res, 401, {{"error", "a valid 'Authorization: Bearer' token is needed"}});
      return false;
    }
    // A POST needs a JSON content type, except a heartbeat sent without a body: curl -X POST
    // /heartbeat/nightly with Content-Length 0 passes, while the same request sent chunked is
    // refused with 415.
    if (req.method == "POST" && !is_json_content_type(req.get_header_value("Content-Type")) &&
        !(req.path.rfind("/heartbeat/", 0) == 0 && without_body(req))) {
      answer(res, 415, {{"error", "the body must be sent as application/json"}});
      return false;
    }
    return true;
  }

  // One Alertmanager notification: one group, one live alert.
  void alertmanager(const httplib::Request& req, httplib::Response& res,
                    const std::optional<std::string>& path_list) {
    handle(res, [&] {
      auto body = parse(req.body);
      if (!body) return answer(res, 400, {{"error", body.error()}});
      // The parsed body moves into the intake request, and the ?calls= query value is added when
      // present.
      IntakeRequest request{path_list, std::nullopt, std::move(*body)};
      if (req.has_param("calls")) request.calls = req.get_param_value("calls");
      // Each of the two callbacks takes mutex_ itself, so take_notification runs without the lock
      // and only its database steps are serialized with the other handlers.
      const IntakeContext context{
          settings_.routing,
          settings_.limits.alert,
          settings_.limits.max_live_alerts,
          programs_.korva_voice.has_value(),
          [this](const GroupChange& change) {
            std::lock_guard lock(mutex_);
            return store_.take_group(change, now_ms());
          },
          [this](const std::string& name) {
            std::lock_guard lock(mutex_);
            return record_beat(*db_, name, now_ms());
          },
      };
      const IntakeAnswer result = take_notification(request, context);
      if (!result.log.empty()) log_problem("korva-dispatch: http: " + result.log);
      if (result.retry_later) res.set_header("Retry-After", "60");
      // Only a created alert is written to the access log's ids and calls on_alert_.
      if (result.created_id) {
        stored_ids = {*result.created_id};
        on_alert_();
      }
      answer(res, result.status, result.body);
    });
  }

  // A beat needs no body (`curl -X POST`); what one sends is not looked at.
  static bool without_body(const httplib::Request& req) {
    const std::string length = req.get_header_value("Content-Length");
    // The request has no body when there is no Transfer-Encoding and Content-Length is missing or
    // "0"; "Content-Length: 5" counts as a body.
    return !req.has_header("Transfer-Encoding") && (length.empty() || length == "0");
  }

  void beat(const std::string& name, httplib::Response& res) {
    const auto& beats = settings_.routing.heartbeats;
    // The name must be a configured heartbeat; an unknown one gets 404 without a database step.
    if (std::none_of(beats.begin(), beats.end(),
                     [&](const Heartbeat& h) { return h.name == name; }))
      return answer(res, 404, {{"error", "no such heartbeat"}});
    // The time is read once, so the stored beat and the time in the answer agree.
    const int64_t now = now_ms();
    Outcome<void> recorded = Failure{};
    {
      std::lock_guard lock(mutex_);
      recorded = record_beat(*db_, name, now);
    }
    if (!recorded) return internal_error(res, recorded.error());
    answer(res, 200, {{"heartbeat", name}, {"beat", iso_utc(now)}});
  }

  // Why the worker cannot take calls now, or nothing when it can. The
  // database's own words go to the log (once per change), not to a client
  // that may have sent no token.
  std::optional<std::string> not_ready() {
    // The probe, bounded by kReadyLimit (2000 ms), runs before ready_mutex_ is taken, so a slow
    // database holds no lock.
    const auto db = ready_probe_.database(kReadyLimit);
    {
      std::lock_guard lock(ready_mutex_);
      const std::string problem = db ? "" : db.error();
      // A problem is logged only when its text is new and non-empty. A recovery resets it to
      // empty, so the same fault is logged again if it comes back.
      if (problem != last_db_problem_ && !problem.empty())
        log_problem("korva-dispatch: not ready: " + problem);
      last_db_problem_ = problem;
    }
    if (!db) return std::string("database not reachable");
    const auto modems = metrics_.modems();
    if (modems.empty()) return std::string("no modem");
    // One modem in any state but out_of_rotation is enough: with two modems, one out of rotation
    // and one not, the worker is ready.
    for (const auto& [device, state] : modems)
      if (state != ModemState::out_of_rotation) return std::nullopt;
    return std::string("every modem is out of rotation");
  }

  static Outcome<json> parse(const std::string& body) {
    // Parsing with exceptions off yields a discarded value for invalid JSON instead of throwing.
    json j = json::parse(body, nullptr, false);
    if (j.is_discarded()) return Failure{"the body is not valid JSON"};
    return j;
  }

  Outcome<void> acceptable(const std::vector<NewAlert>& alerts) const {
    for (const NewAlert& a : alerts) {
      if (auto checked = check_alert(a); !checked) return checked;
      if (auto within = check_limits(a, settings_.limits.alert); !within) return within;
    }
    return {};
  }

  // All alerts are checked before the first is stored, in one go; a refused
  // one is answered with 400, a text this worker cannot render with 503 (the
  // request is right, the worker lacks korva-voice), too many alerts not yet
  // ended with 429, a database fault with 500.
  template <typename Reply>
  void store(httplib::Response& res, const std::vector<NewAlert>& alerts, Reply&& reply) {
    // Order of the checks: validity and limits (400), then whether 'say' can be rendered (503),
    // and then the live-alert count (429). The count is checked by submit_within under mutex_,
    // together with the insert.
    if (const auto ok = acceptable(alerts); !ok) return answer(res, 400, {{"error", ok.error()}});
    for (const NewAlert& a : alerts)
      if (a.say && !programs_.korva_voice) {
        res.set_header("Retry-After", "60");
        return answer(res, 503,
                      {{"error", "korva-voice is not installed: 'say' cannot be rendered"}});
      }
    const auto max = settings_.limits.max_live_alerts;
    Outcome<std::optional<std::vector<int64_t>>> ids = Failure{};
    {
      std::lock_guard lock(mutex_);
      ids = store_.submit_within(alerts, now_ms(), max);
    }
    if (!ids) return internal_error(res, ids.error());
    // An ok but empty result means the live-alert limit would be passed; nothing was stored.
    if (!*ids) {
      res.set_header("Retry-After", "60");
      return answer(res, 429, {{"error", too_many_live_alerts(max)}});
    }
    stored_ids = **ids;
    // on_alert_ runs only when at least one id was stored.
    if (!stored_ids.empty()) on_alert_();
    answer(res, 200, reply(**ids));
  }

  // The details go to the log, not to the client.
  static void internal_error(httplib::Response& res, const std::string& why) {
    log_problem("korva-dispatch: http: " + why);
    answer(res, 500, {{"error", "internal error; see the korva-dispatch log"}});
  }

  // Whatever else goes wrong (a number out of range, memory) is the
  // server's fault.
  template <typename F>
  void handle(httplib::Response& res, F&& f) {
    // Only std::exception is caught; the 500 from internal_error replaces any answer that f had
    // already set.
    try {
      f();
    } catch (const std::exception& e) {
      internal_error(res, e.what());
    }
  }

  // Members are initialized in this order, so store_ is built from an already-owned *db_. The
  // destructor's stop joins the server thread before any member is destroyed.
  std::unique_ptr<Db> db_;
  AlertStore store_;
  HttpSettings settings_;
  Programs programs_;
  std::function<void()> on_alert_;
  Metrics& metrics_;
  ReadyProbe ready_probe_;
  std::mutex ready_mutex_;
  std::string last_db_problem_;
  std::mutex mutex_;
  GatedServer server_;
  std::thread thread_;
};

}  // namespace

// A bad address fails before the database is opened. A failed bind destroys the Api, whose stop
// finds no thread to join.
Outcome<std::unique_ptr<HttpApi>> HttpApi::start(const HttpSettings& settings,
                                                 const std::string& db_url,
                                                 const Programs& programs,
                                                 std::function<void()> on_alert, Metrics& metrics) {
  const auto address = parse_listen_address(settings.address_port);
  if (!address) return address.failure();
  auto db = open_db(db_url);
  if (!db) return db.failure();
  auto api = std::make_unique<Api>(std::move(*db), db_url, settings, programs, std::move(on_alert),
                                   metrics);
  if (const auto bound = api->bind(address->host, address->port); !bound) return bound.failure();
  api->run();
  return std::unique_ptr<HttpApi>(std::move(api));
}

}  // namespace dispatch
