#pragma once
// The text spoken for an Alertmanager group: a template over the group's
// common labels and annotations, made fit to be spoken.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "korva-dispatch/base/outcome.h"

namespace dispatch {

// What a template may name in braces: {count} and {status}, then any common
// label (e.g. {alertname}), then any common annotation (e.g. {summary}).
struct SayFields {
  std::map<std::string, std::string> labels;
  std::map<std::string, std::string> annotations;
  int64_t count = 0;   // alerts firing in the group
  std::string status;  // "firing" or "resolved"
};

// A failure naming the fault when `text` is not a template: a brace without
// its partner, a field that is not a name ({} or {0}), a bad format spec.
// Literal braces are written twice: "{{" and "}}".
[[nodiscard]] Outcome<void> check_template(const std::string& text);

// The template filled in (a field the group lacks is empty), then made
// speakable and cut to at most `max_bytes` at a word boundary. A text that
// comes out empty (or a template that does not check) says what is known:
// the count and the status.
[[nodiscard]] std::string render_say(const std::string& text, const SayFields& fields,
                                     size_t max_bytes);

// URLs (any scheme://... up to the next white space) removed, white space and
// control characters collapsed into single spaces, stray punctuation a removed
// field leaves behind dropped, and the ends trimmed.
[[nodiscard]] std::string speakable(const std::string& text);

// At most `max_bytes`, cut after the last whole word that fits (within a word
// only when the first is longer), never inside a UTF-8 sequence.
[[nodiscard]] std::string cut_at_word(const std::string& text, size_t max_bytes);

}  // namespace dispatch
