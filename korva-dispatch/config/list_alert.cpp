/*
 * Copies a call list's numbers, rounds, gap, voice and redial settings into a fresh NewAlert. The
 * name and the keys (as JSON) are set only when the list has them; otherwise the alert keeps its
 * own defaults.
 */
#include "korva-dispatch/config/list_alert.h"

#include "korva-dispatch/alert/key_action.h"

namespace dispatch {

NewAlert alert_for_list(const CallList& list) {
  NewAlert alert;
  alert.calls = list.numbers;
  alert.rounds = list.rounds;
  alert.gap_s = list.gap_s;
  alert.voice = list.voice;
  if (!list.name.empty()) alert.list_name = list.name;
  if (!list.keys.empty()) alert.keys_json = keys_to_json(list.keys);
  alert.until_acknowledged = list.until_acknowledged;
  alert.redial_after_s = list.redial_after_s;
  return alert;
}

}  // namespace dispatch
