#pragma once
#include <optional>
#include <string>

namespace korva {

struct RunContext;

// The recording run. Returns a marker for the entry to end the run with, or
// nothing when the recording was stored (the entry then creates the completion file).
std::optional<std::string> answer_and_record(RunContext& ctx);
// Fills the voice buffer from the line and sets its length.
void record_stream(RunContext& ctx);

}  // namespace korva
