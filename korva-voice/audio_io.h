#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korva-voice/atomic_file.h"

struct sf_private_tag;

namespace kv {

// Mono audio in [-1, 1] at a sample rate.
struct Audio {
  std::vector<float> samples;
  int rate = 0;
  bool cut_short = false;  // the input went on past the most that was read
};

// The input sample rates a voice file is made from: below the lowest no
// speech survives, above the highest is no audio a message can use, and a
// header claiming such a rate would make the resampler's output enormous.
constexpr int kMinInputRate = 4000;
constexpr int kMaxInputRate = 192000;

// Reads any file libsndfile reads; the channels are averaged. Stops after
// `max_seconds` of audio (and one frame more, to tell that it went on). A rate
// outside kMinInputRate..kMaxInputRate is refused before any sample is read.
// Throws std::runtime_error with a one-line reason.
[[nodiscard]] Audio read_audio(const std::string& path, double max_seconds);
// Writes 16-bit PCM WAV through a temporary name, so a failure leaves nothing.
void write_wav(const std::string& path, const std::vector<float>& samples, int rate);
void write_wav(const std::string& path, const std::vector<int16_t>& samples, int rate);
// A 16-bit PCM WAV file written piece by piece under a temporary name and
// renamed by commit(). Throws std::runtime_error.
class WavWriter {
 public:
  WavWriter(const std::string& path, int rate);
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  void write(const int16_t* samples, size_t n);
  void commit();

 private:
  std::string path_;
  std::unique_ptr<AtomicFile> file_;
  sf_private_tag* sf_ = nullptr;  // libsndfile's SNDFILE
};

// Reads the first `max_bytes` bytes of a file; `total` gets its full length.
// Throws std::runtime_error.
[[nodiscard]] std::vector<uint8_t> read_bytes(const std::string& path, size_t max_bytes,
                                              size_t& total);

}  // namespace kv
