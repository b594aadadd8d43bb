/*
 * Makes a test call through the normal store path. It submits a one-round spoken alert to a list's
 * first number, then polls the store until a worker ends it or the wait runs out. It then reports
 * the final state and the call that decided it. A timed-out test is cancelled with a hang-up, so
 * nobody is rung afterwards.
 */
#include "korva-dispatch/commands/test_call.h"

#include <chrono>
#include <thread>

#include "korva-dispatch/alert/alert_request.h"
#include "korva-dispatch/base/iso_time.h"
#include "korva-dispatch/base/steady_time.h"
#include "korva-dispatch/store/alert_store.h"

namespace dispatch {
namespace {

// Any state other than queued or calling counts as an outcome, whatever that outcome is.
bool ended(AlertState state) { return state != AlertState::queued && state != AlertState::calling; }

// The last call that counted: the one that decided the alert.
std::string last_call_text(const AlertView& alert) {
  for (auto a = alert.attempts.rbegin(); a != alert.attempts.rend(); ++a) {
    // Interrupted attempts, and attempts without an end time, are skipped, so the latest finished
    // attempt is the one described.
    if (a->interrupted || !a->end_ms) continue;
    std::string text = a->marker.value_or("no marker") + " on " + a->device;
    // An exit code is shown only when it is present and nonzero.
    if (a->exit_code && *a->exit_code != 0) text += ", exit " + std::to_string(*a->exit_code);
    if (a->reason) text += ", " + *a->reason;
    return text;
  }
  return "no call made";
}

}  // namespace

int test_call(Db& db, const std::vector<std::string>& numbers_of_list, const TestCallWait& wait,
              std::ostream& out) {
  // An empty list fails at once, with nothing stored.
  if (numbers_of_list.empty()) {
    out << "test call: the list has no number\n";
    return 1;
  }
  NewAlert alert;
  // Only the first number is called, for one round with no gap, whatever the list configures.
  alert.calls = {numbers_of_list.front()};
  alert.say = kTestCallSay;
  alert.rounds = 1;
  alert.gap_s = 0;
  const std::string head = "test call to " + alert.calls[0];
  if (const auto checked = check_alert(alert); !checked) {
    out << head << ": " << checked.error() << "\n";
    return 1;
  }
  AlertStore store(db);
  const auto id = store.submit(alert, now_ms());
  if (!id) {
    out << head << ": " << id.error() << "\n";
    return 1;
  }
  const std::string name = head + " (alert " + std::to_string(*id) + ")";
  const auto report = [&](const AlertView& v) {
    out << name << ": " << state_text(v.state) << " (" << last_call_text(v) << ")\n";
    // The exit code is 0 only for an acknowledged call; every other ending is 1.
    return v.state == AlertState::acknowledged ? 0 : 1;
  };
  // The deadline is on the monotonic clock: the default 600 s wait becomes 600000 ms added to
  // steady_ms().
  const int64_t deadline = steady_ms() + wait.timeout_s * 1000;
  for (;;) {
    // A database that is away for a moment is asked again until the limit.
    if (const auto view = store.load(*id); view && *view && ended((*view)->state))
      return report(**view);
    if (steady_ms() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(wait.poll_ms));
  }
  // Nobody is to be called for a test after its caller gave up.
  const auto cancelled = store.cancel(*id, true);
  // A worker may finish the call between the last poll and the cancel. In that case the real
  // outcome is reported instead of a timeout.
  if (cancelled && *cancelled == CancelResult::already_ended)
    if (const auto view = store.load(*id); view && *view) return report(**view);
  out << name << ": no outcome within " << wait.timeout_s << " s"
      << (cancelled ? "; cancelled" : "") << "\n";
  return 1;
}

}  // namespace dispatch
