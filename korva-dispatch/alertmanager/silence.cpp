/*
 * Builds an Alertmanager silence from a group's common labels and posts it. silence_body turns
 * each string-valued common label into an exact-equality matcher and sets a window of `minutes`
 * starting at starts_ms. create_silence builds that same body, splits the configured URL into an
 * origin for the client and a path prefix for the request, and posts under short time-outs. A body
 * that cannot be made, a server that cannot be reached and a status other than 200 each come back
 * as a failure.
 */
#include "korva-dispatch/alertmanager/silence.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "korva-dispatch/base/iso_time.h"

namespace dispatch {
namespace {

using nlohmann::json;

constexpr time_t kConnectTimeoutS = 2;
constexpr time_t kExchangeTimeoutS = 3;

}  // namespace

Outcome<std::string> silence_body(const SilenceRequest& request) {
  // A missing labels text, or one that does not parse (parse with exceptions off gives a discarded
  // value), is not an object, so no matchers follow and the empty check below refuses it.
  const json labels = request.common_labels_json
                          ? json::parse(*request.common_labels_json, nullptr, false)
                          : json();
  json matchers = json::array();
  // Only string values become matchers; a label whose value is a number, list or object is
  // skipped.
  if (labels.is_object())
    for (const auto& [name, value] : labels.items())
      if (value.is_string())
        matchers.push_back({{"name", name},
                            {"value", value.get<std::string>()},
                            {"isRegex", false},
                            {"isEqual", true}});
  if (matchers.empty()) return Failure{"the alert has no common labels to silence"};
  return json{{"matchers", matchers},
              {"startsAt", iso_utc(request.starts_ms)},
              {"endsAt", iso_utc(request.starts_ms + request.minutes * 60 * 1000)},
              {"createdBy", "korva-dispatch"},
              {"comment", "acknowledged by phone, alert " + std::to_string(request.alert_id)}}
      .dump();
}

Outcome<std::string> create_silence(const SilenceRequest& request) {
  const auto body = silence_body(request);
  if (!body) return body.failure();
  // "scheme://host:port" for the client, whatever path follows for the request.
  const std::string& url = request.alertmanager_url;
  const size_t scheme_end = url.find("://");
  const size_t path_at = url.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
  const std::string origin = url.substr(0, path_at);
  std::string prefix = path_at == std::string::npos ? "" : url.substr(path_at);
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  httplib::Client client(origin);
  if (!client.is_valid()) return Failure{"the Alertmanager URL " + url + " is not usable"};
  client.set_connection_timeout(kConnectTimeoutS, 0);
  client.set_read_timeout(kExchangeTimeoutS, 0);
  client.set_write_timeout(kExchangeTimeoutS, 0);
  const auto res = client.Post(prefix + "/api/v2/silences", *body, "application/json");
  if (!res)
    return Failure{"no silence: Alertmanager at " + url + " not reached (" +
                   httplib::to_string(res.error()) + ")"};
  if (res->status != 200)
    return Failure{"no silence: Alertmanager answered " + std::to_string(res->status)};
  const json answer = json::parse(res->body, nullptr, false);
  if (answer.is_object() && answer.contains("silenceID") && answer["silenceID"].is_string())
    return answer["silenceID"].get<std::string>();
  // A 200 answer without a string silenceID still counts as made, with an empty id.
  return std::string();
}

}  // namespace dispatch
