#pragma once
#include <string>

namespace korva {

// Keys the entry can hold, so that a closing '*' always fits.
constexpr size_t kMaxEntryKeys = 198;

struct CallState {
  std::string dtmf_entry;
  bool entry_confirmed = false;  // closed by '*' (keyed, or added when no star is needed)
  std::string saved_entry;
  int entry_rounds = 3;
  int entry_timeout_s = 20;
  int plays_left = 0;          // of the message, counted down from the play budget
  bool code_accepted = false;  // the far end keyed the security code
};

}  // namespace korva
