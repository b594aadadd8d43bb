/*
 * Turns what the worker knows when a call ends into the recorded attempt end, its meaning and the
 * key action, in one pass.
 */
#include "korva-dispatch/worker/finished_call.h"

#include "korva-dispatch/alert/marker.h"

namespace dispatch {

FinishedCall finished_call(const CallOver& over) {
  FinishedCall done;
  AttemptEnd& end = done.end;
  end.end_ms = over.end_ms;
  if (over.run) {
    end.exit_code = over.run->exit_code;
    end.marker = over.run->marker;
    // Acknowledged only when KORVA exited 0 and left a marker that acknowledges; a signal or
    // nonzero exit never counts.
    end.acknowledged = end.exit_code == 0 && end.marker && marker_acknowledges(*end.marker);
  }
  if (!over.ended_by.empty()) end.ended_by = over.ended_by;
  // An entry that passes the alert on is no acknowledgement: the next
  // number is called at once.
  if (end.acknowledged && end.marker)
    if (const auto entry = entry_of_marker(*end.marker)) {
      done.action = action_for_entry(over.keys_json, *entry);
      if (done.action.kind == KeyAction::Kind::next) {
        end.acknowledged = false;
        end.next_at_once = true;
        end.ended_by = "passed on by the far end (" + *end.marker + ")";
      }
    }
  if (!over.trouble.empty()) end.trouble = over.trouble;
  // meaning_of may rewrite the trouble, and the record keeps its version.
  done.meaning = meaning_of(end);
  end.trouble = done.meaning.trouble;
  end.retry_ms = over.retry_ms;
  return done;
}

}  // namespace dispatch
