/*
 * Counts the alerts still in the queued or calling state, which have not ended yet, and words the
 * refusal for a new alert once the limit on such alerts is reached.
 */
#include "korva-dispatch/store/live_alerts.h"

#include <string>

#include "korva-dispatch/alert/alert_state.h"

namespace dispatch {

Outcome<int64_t> count_live_alerts(Db& db) {
  return outcome_of([&] {
    // The state names are bound from state_text rather than written into the SQL, so the count
    // matches however those states are spelled in the table.
    const Rows rows = db.query("SELECT COUNT(*) FROM alerts WHERE state IN (?, ?)",
                               {std::string(state_text(AlertState::queued)),
                                std::string(state_text(AlertState::calling))});
    // COUNT(*) without GROUP BY yields exactly one row, even on an empty table, so the first cell
    // always exists.
    return as_int(rows.at(0).at(0));
  });
}

std::string too_many_live_alerts(int64_t max) {
  return "too many alerts not yet ended (at most " + std::to_string(max) + "); nothing stored";
}

}  // namespace dispatch
