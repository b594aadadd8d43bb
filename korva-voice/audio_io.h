#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kv {

// Mono audio in [-1, 1] at a sample rate.
struct Audio {
  std::vector<float> samples;
  int rate = 0;
};

// Reads any file libsndfile reads; the channels are averaged. Throws
// std::runtime_error with a one-line reason.
[[nodiscard]] Audio read_audio(const std::string& path);
// Writes 16-bit PCM WAV through a temporary name, so a failure leaves nothing.
void write_wav(const std::string& path, const std::vector<float>& samples, int rate);
void write_wav(const std::string& path, const std::vector<int16_t>& samples, int rate);
// Reads a whole file as bytes. Throws std::runtime_error.
[[nodiscard]] std::vector<uint8_t> read_bytes(const std::string& path);

}  // namespace kv
