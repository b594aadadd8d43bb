#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace korva {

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

}  // namespace korva
