#pragma once
#include <optional>
#include <string>

namespace korva {

struct RunContext;

// What an entry leads to: back to the top of the message loop, or the end of
// the run with a marker.
struct EntryOutcome {
  bool replay = false;
  std::string marker;
  static EntryOutcome again() { return {true, {}}; }
  static EntryOutcome end(std::string m) { return {false, std::move(m)}; }
};

// `loop_ended` marks the entry "b" that the message loop set itself.
EntryOutcome handle_entry(RunContext& ctx, bool loop_ended = false);
EntryOutcome dispatch_entry(RunContext& ctx, bool loop_ended = false);

// The prompt word of a key, or "" when the key has none.
const char* prompt_word(char key);
// The follow-up suffix of an entry: the entry less a final '*'.
std::string follow_up_suffix(const std::string& entry);

}  // namespace korva
