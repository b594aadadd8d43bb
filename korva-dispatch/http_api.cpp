/*
 * Turns HTTP requests into stored alerts and reads single alerts back. POST /alerts takes one
 * alert in its own JSON form, POST /alertmanager turns each firing alert of a webhook body into
 * one alert, and GET /alerts/ID returns one alert's view. Every handler runs inside handle(),
 * which maps a thrown BadRequest to 400 and any std::exception to 500. Writes go through store(),
 * which checks every alert before touching the database and then writes under the same mutex that
 * guards reads. HttpApi::start parses ADDRESS:PORT, opens the database and binds, and only after
 * that starts the listening thread.
 */
#include "korva-dispatch/http_api.h"

#include <httplib.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "korva-dispatch/alert_request.h"
#include "korva-dispatch/alert_store.h"
#include "korva-dispatch/base64.h"
#include "korva-dispatch/iso_time.h"
#include "korva-dispatch/schema.h"
#include "korva-dispatch/status_text.h"

namespace dispatch {
namespace {

using nlohmann::json;

// A request that cannot become an alert; answered with 400 and the reason.
struct BadRequest {
  std::string reason;
};

// The body is the compact JSON text followed by one newline, sent as application/json.
void answer(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump() + "\n", "application/json");
}

// Signed integers are taken as they are; unsigned ones only below 2^62, so the cast to int64_t
// cannot overflow. Floats, strings and larger values give nullopt: 5 gives 5, 2.5 gives nothing.
std::optional<int64_t> whole_number(const json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_unsigned() && v.get<uint64_t>() < (uint64_t{1} << 62))
    return static_cast<int64_t>(v.get<uint64_t>());
  return std::nullopt;
}

// A string is taken verbatim. A non-negative whole number is written out in decimal, so 4915551234
// becomes "4915551234". Negative numbers, floats and every other type are refused.
std::string number_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (const auto n = whole_number(v); n && *n >= 0) return std::to_string(*n);
  throw BadRequest{"'calls' must list telephone numbers as strings"};
}

// Checks only the shape of the body. 'calls' must be present and an array, though an empty one
// passes here. A 'message' is base64-decoded, and at least one of 'message' or 'say' must be
// given. Counts and lengths are left to check_alert in store().
NewAlert alert_from_body(const json& body) {
  if (!body.is_object()) throw BadRequest{"the body must be a JSON object"};
  NewAlert alert;
  if (!body.contains("calls")) throw BadRequest{"missing field 'calls'"};
  if (!body["calls"].is_array()) throw BadRequest{"'calls' must be a list"};
  for (const json& n : body["calls"]) alert.calls.push_back(number_text(n));
  if (body.contains("message")) {
    if (!body["message"].is_string()) throw BadRequest{"'message' must be a base64 string"};
    alert.message = base64_decode(body["message"].get<std::string>());
    if (!alert.message) throw BadRequest{"'message' is not valid base64"};
  }
  if (body.contains("say")) {
    if (!body["say"].is_string()) throw BadRequest{"'say' must be a string"};
    alert.say = body["say"].get<std::string>();
  }
  if (!alert.message && !alert.say) throw BadRequest{"missing field 'message' or 'say'"};
  // Each JSON key is paired with the member it sets, so 'rounds' and 'gap' share one check. A key
  // that is absent leaves NewAlert's default in place.
  for (const auto& [key, field] : {std::pair{"rounds", &alert.rounds}, {"gap", &alert.gap_s}}) {
    if (!body.contains(key)) continue;
    const auto n = whole_number(body[key]);
    if (!n) throw BadRequest{std::string("'") + key + "' must be a whole number"};
    *field = *n;
  }
  return alert;
}

// Alertmanager's webhook (version 4): one alert per firing alert, calling
// the numbers of the receiver URL's ?calls= query.
std::vector<NewAlert> alerts_from_alertmanager(const json& body, const std::string& calls) {
  if (!body.is_object()) throw BadRequest{"the body must be a JSON object"};
  if (!body.contains("alerts") || !body["alerts"].is_array())
    throw BadRequest{"missing field 'alerts'"};
  if (calls.empty()) throw BadRequest{"missing query parameter 'calls'"};
  std::vector<std::string> numbers;
  // Splits on commas and keeps empty pieces. "111,222" gives "111", then at=4, and find returns
  // npos, so substr takes the rest, "222". "a,,b" gives "a", "", "b".
  for (size_t at = 0;;) {
    const auto comma = calls.find(',', at);
    numbers.push_back(calls.substr(at, comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  std::vector<NewAlert> out;
  for (const json& a : body["alerts"]) {
    if (!a.is_object() || !a.contains("status") || !a["status"].is_string())
      throw BadRequest{"an alert without 'status'"};
    // Resolved alerts are skipped, so a body holding only resolved alerts yields an empty list and
    // stores nothing.
    if (a["status"] != "firing") continue;
    std::string text;
    if (a.contains("annotations") && a["annotations"].is_object() &&
        a["annotations"].contains("summary") && a["annotations"]["summary"].is_string())
      text = a["annotations"]["summary"].get<std::string>();
    // The summary annotation is preferred; an empty or absent summary falls through to the
    // alertname label.
    if (text.empty() && a.contains("labels") && a["labels"].is_object() &&
        a["labels"].contains("alertname") && a["labels"]["alertname"].is_string())
      text = a["labels"]["alertname"].get<std::string>();
    if (text.empty())
      throw BadRequest{"a firing alert without 'annotations.summary' or 'labels.alertname'"};
    NewAlert alert;
    alert.calls = numbers;
    alert.say = text;
    out.push_back(std::move(alert));
  }
  return out;
}

class Api final : public HttpApi {
 public:
  // store_ is built from *db_, which works because db_ is declared before store_. The routes are
  // registered here, before the socket is bound.
  Api(std::unique_ptr<Db> db, const Programs& programs, std::function<void()> on_alert)
      : db_(std::move(db)), store_(*db_), programs_(programs), on_alert_(std::move(on_alert)) {
    server_.Post("/alerts", [this](const httplib::Request& req, httplib::Response& res) {
      handle(res, [&] {
        const NewAlert alert = alert_from_body(parse(req.body));
        // store() returns one id per alert in order, so at(0) is the id of the only alert.
        const int64_t id = store({alert}).at(0);
        answer(res, 200, {{"id", id}});
      });
    });
    server_.Post("/alertmanager", [this](const httplib::Request& req, httplib::Response& res) {
      handle(res, [&] {
        const auto alerts = alerts_from_alertmanager(parse(req.body), req.get_param_value("calls"));
        answer(res, 200, {{"ids", store(alerts)}});
      });
    });
    // At most 18 digits stay below 2^63, so std::stoll cannot overflow.
    server_.Get(R"(/alerts/(\d{1,18}))",
                [this](const httplib::Request& req, httplib::Response& res) {
                  handle(res, [&] {
                    std::optional<AlertView> view;
                    {
                      // The same mutex as in store() keeps the server's threads from using store_
                      // and its database connection at once.
                      std::lock_guard lock(mutex_);
                      view = store_.load(std::stoll(req.matches[1].str()));
                    }
                    if (!view)
                      answer(res, 404, {{"error", "no such alert"}});
                    else
                      answer(res, 200, alert_json(*view));
                  });
                });
  }

  bool bind(const std::string& host, int port) { return server_.bind_to_port(host, port); }
  void run() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // server_.stop() ends listen_after_bind, and the join then waits for the thread. A second call,
  // or a call before run(), skips the join because the thread is not joinable.
  void stop() override {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  ~Api() override { stop(); }

 private:
  // With exceptions disabled, invalid JSON gives a discarded value instead of throwing.
  static json parse(const std::string& body) {
    json j = json::parse(body, nullptr, false);
    if (j.is_discarded()) throw BadRequest{"the body is not valid JSON"};
    return j;
  }

  // All alerts are checked before the first is stored, in one go.
  std::vector<int64_t> store(const std::vector<NewAlert>& alerts) {
    // Every alert is checked first, so a webhook with one bad alert stores none of them.
    for (const NewAlert& a : alerts) {
      if (const auto why = check_alert(a)) throw BadRequest{*why};
      if (a.say && !programs_.korva_voice)
        throw BadRequest{"korva-voice is not installed: 'say' cannot be rendered"};
    }
    std::vector<int64_t> ids;
    {
      std::lock_guard lock(mutex_);
      // All alerts of one request are stored with a single timestamp.
      ids = store_.submit_all(alerts, now_ms());
    }
    // on_alert runs after the lock is released, and only when something was stored.
    if (!ids.empty()) on_alert_();
    return ids;
  }

  template <typename F>
  void handle(httplib::Response& res, F&& f) {
    try {
      f();
    } catch (const BadRequest& bad) {
      answer(res, 400, {{"error", bad.reason}});
    } catch (const std::exception& e) {
      answer(res, 500, {{"error", e.what()}});
    }
  }

  std::unique_ptr<Db> db_;
  AlertStore store_;
  Programs programs_;
  std::function<void()> on_alert_;
  std::mutex mutex_;
  httplib::Server server_;
  std::thread thread_;
};

}  // namespace

// rfind splits at the last colon, so "[::1]:8080" gives the host "[::1]" and port 8080, and the
// brackets are then stripped. The 'used' check refuses trailing text such as "8080x". An input
// with no colon keeps port -1 and is refused.
std::unique_ptr<HttpApi> HttpApi::start(const std::string& address_port, const std::string& db_url,
                                        const Programs& programs, std::function<void()> on_alert,
                                        std::string& why) {
  std::string host = address_port;
  int port = -1;
  const auto colon = address_port.rfind(':');
  if (colon != std::string::npos) {
    host = address_port.substr(0, colon);
    try {
      size_t used = 0;
      port = std::stoi(address_port.substr(colon + 1), &used);
      if (used != address_port.size() - colon - 1) port = -1;
    } catch (...) {
      port = -1;
    }
  }
  // size() > 2 keeps "[]" from being stripped to an empty host.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.empty() || port < 0 || port > 65535) {
    why = "--http needs ADDRESS:PORT, not '" + address_port + "'";
    return nullptr;
  }
  std::unique_ptr<Db> db;
  try {
    db = open_db(db_url);
  } catch (const std::exception& e) {
    why = e.what();
    return nullptr;
  }
  // Api is built before bind, so the routes exist when the socket opens. On a bind failure it is
  // destroyed, and its stop() finds no thread to join.
  auto api = std::make_unique<Api>(std::move(db), programs, std::move(on_alert));
  if (!api->bind(host, port)) {
    why = "cannot listen on " + address_port;
    return nullptr;
  }
  api->run();
  return api;
}

}  // namespace dispatch
