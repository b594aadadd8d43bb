#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korva {

constexpr int kVoiceLimit = 500000;
constexpr int kRecordChunk = 512;
constexpr int kPlayChunk = 100;

// The limit plus room for the last record read and the scan past the limit.
constexpr size_t kVoiceStorage = kVoiceLimit + 2 * kRecordChunk;

// The one buffer of speech of a run: a message, a prompt sequence or a recording.
struct VoiceBuffer {
  VoiceBuffer() : voice_buffer(kVoiceStorage, 0) {}
  // On storage handed over by the caller, as it is: a run reads only what it wrote.
  explicit VoiceBuffer(std::vector<uint8_t>&& storage) : voice_buffer(std::move(storage)) {
    voice_buffer.resize(kVoiceStorage);
  }

  std::vector<uint8_t> voice_buffer;
  int voice_length = 0;
  // Once an entry chose a follow-up message, the message file name carries this suffix.
  std::optional<std::string> message_suffix;
};

}  // namespace korva
