#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr int kVoiceLimit = 500000;
constexpr int kRecordChunk = 512;
constexpr int kPlayChunk = 100;

// The one buffer of speech of a run: a message, a prompt sequence or a recording.
struct VoiceBuffer {
  // The limit plus room for the last record read and the scan past the limit.
  std::vector<uint8_t> voice_buffer = std::vector<uint8_t>(kVoiceLimit + 2 * kRecordChunk, 0);
  int voice_length = 0;
  int message_missing = 0;
  int use_suffix = 0;
  std::string message_suffix;
};

struct RunContext;

// Loads the message of the call (exchange, code or follow-up file).
void load_message(RunContext& ctx);
// Appends a prompt file, less its 2-byte trailer, behind the buffer's content.
void load_prompt(RunContext& ctx, const std::string& name);

// The load rules on bytes already read: terminator and 'a' replacement.
// `data` holds the file's first bytes (up to the limit), `file_size` its full length.
void shape_message(std::vector<uint8_t>& data, size_t file_size);
