#pragma once
// What the worker counts for `GET /metrics`: its calls, the runs that never
// reached anyone, its modems and the HTTP requests, shared between the
// worker's loop and the HTTP threads. Every label takes its value from a
// fixed set (a modem is named by its device), never from a phone number or
// a client's path, so that the number of series stays bounded.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korva-dispatch/alert/alert.h"
#include "korva-dispatch/alert/run_end.h"
#include "korva-dispatch/base/outcome.h"
#include "korva-dispatch/store/db.h"

namespace dispatch {

inline constexpr std::array kCallOutcomes = {
    CallOutcome::acknowledged,     CallOutcome::no_answer,    CallOutcome::busy,
    CallOutcome::not_acknowledged, CallOutcome::line_trouble, CallOutcome::failed};
[[nodiscard]] std::string_view outcome_label(CallOutcome outcome);

inline constexpr std::array kNotReachedReasons = {
    NotReached::no_dial_tone, NotReached::modem_silent, NotReached::korva_not_started,
    NotReached::not_prepared};
[[nodiscard]] std::string_view reason_label(NotReached reason);

enum class ModemState { idle, calling, out_of_rotation };
inline constexpr std::array kModemStates = {ModemState::idle, ModemState::calling,
                                            ModemState::out_of_rotation};
[[nodiscard]] std::string_view modem_state_label(ModemState state);

// How a run ended, from its end as the worker records it (its trouble
// already set): a run with trouble reached nobody. Both read meaning_of.
[[nodiscard]] CallOutcome call_outcome(const AttemptEnd& end);
[[nodiscard]] NotReached not_reached_reason(const AttemptEnd& end);

// The route pattern a request path belongs to ("/alerts/{id}"), "other" for
// any path the API does not serve.
[[nodiscard]] std::string route_label(std::string_view path);

// What the database says at scrape time.
struct DbFigures {
  std::map<std::string, int64_t> alerts_by_state;  // state text -> count
  int64_t due_calls = 0;
  int64_t oldest_due_ms = 0;  // how long the oldest due call has waited; 0 none
  std::map<std::string, int64_t> line_check_ok_ms;  // device -> last pass
  std::map<std::string, int64_t> heartbeat_ms;      // name -> last beat
};
[[nodiscard]] Outcome<DbFigures> read_db_figures(Db& db, int64_t now_ms);

class Metrics {
 public:
  void call_started();
  void call_ended(const RunMeaning& meaning);
  // The worker's modems as they are now, by device.
  void set_modems(std::map<std::string, ModemState> modems);
  [[nodiscard]] std::map<std::string, ModemState> modems() const;
  void line_check_passed(const std::string& device, int64_t at_ms);
  void http_request(std::string_view route, int code);

  // The page: the counters and modems here, and the database's figures
  // (nothing of them when the database did not answer).
  [[nodiscard]] std::string page(const std::optional<DbFigures>& db) const;

 private:
  mutable std::mutex mutex_;
  int64_t started_ = 0;
  std::map<CallOutcome, int64_t> ended_;
  std::map<NotReached, int64_t> not_reached_;
  std::map<std::string, ModemState> modems_;
  std::map<std::string, int64_t> line_check_ok_ms_;
  std::map<std::pair<std::string, int>, int64_t> http_;
};

}  // namespace dispatch
