#include "korva-dispatch/store/line_check_store.h"

#include "korva-dispatch/alert/alert_state.h"

namespace dispatch {
namespace {
// The reason is spoken: a probe's long account is cut.
constexpr size_t kMaxSpokenReason = 200;
}  // namespace

Outcome<void> record_line_check(Db& db, const std::string& host, const std::string& device,
                                int64_t now_ms, const std::optional<std::string>& failure) {
  return outcome_of([&] {
    if (!failure) {
      db.query(
          "INSERT INTO line_checks (worker, device, ok_ms) VALUES (?, ?, ?)"
          " ON CONFLICT (worker, device) DO UPDATE SET ok_ms = excluded.ok_ms",
          {host, device, now_ms});
      return;
    }
    db.query(
        "INSERT INTO line_checks (worker, device, failed_ms, reason) VALUES (?, ?, ?, ?)"
        " ON CONFLICT (worker, device) DO UPDATE SET failed_ms = excluded.failed_ms,"
        " reason = excluded.reason",
        {host, device, now_ms, *failure});
  });
}

NewAlert line_check_alert(const CallList& list, const std::string& folder,
                          const std::string& device, const std::string& reason) {
  NewAlert alert;
  alert.calls = list.numbers;
  alert.rounds = list.rounds;
  alert.gap_s = list.gap_s;
  std::string said = reason.substr(0, kMaxSpokenReason);
  if (said.size() < reason.size()) said += "...";
  alert.say = "Line check failed on modem " + folder + ", device " + device + ": " + said;
  return alert;
}

Outcome<std::optional<int64_t>> raise_once(Db& db, const std::string& key,
                                           const std::string& list_name, const NewAlert& alert,
                                           int64_t now_ms) {
  return outcome_of([&]() -> Outcome<std::optional<int64_t>> {
    const Rows live = db.query("SELECT id FROM alerts WHERE group_key = ? AND state IN (?, ?)",
                               {key, std::string(state_text(AlertState::queued)),
                                std::string(state_text(AlertState::calling))});
    if (!live.empty()) return std::optional<int64_t>{};
    const auto id = AlertStore(db).submit(alert, now_ms);
    if (!id) return id.failure();
    db.query("UPDATE alerts SET group_key = ?, list_name = ? WHERE id = ?", {key, list_name, *id});
    return std::optional<int64_t>{*id};
  });
}

}  // namespace dispatch
