#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct RunContext;

// The recording run. Returns a marker for the entry to end the run with, or
// nothing when the recording was stored (the entry then creates the completion file).
std::optional<std::string> answer_and_record(RunContext& ctx);
// Fills the voice buffer from the line and sets its length.
void record_stream(RunContext& ctx);

struct ScanResult {
  int length = 0;  // bytes kept
  char event = 0;  // the code that ended the recording, or 0
};
// Finds the end event in `received` bytes (pairwise at every DLE), turns DLE ETX
// in the data into DLE 'a', and trims trailing DLE bytes.
ScanResult scan_recording(uint8_t* data, size_t received, bool hash_family);
