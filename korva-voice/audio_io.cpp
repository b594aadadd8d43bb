/*
 * Reads audio of any format libsndfile reads as mono float samples and writes 16-bit mono WAV
 * through AtomicFile, so a written file appears under its name only at commit. read_audio averages
 * each frame's channels. write_wav turns floats into 16-bit samples and hands them to WavWriter,
 * which lets libsndfile write the temporary path. WavWriter's commit closes the sound file before
 * the rename. A writer dropped without commit closes libsndfile in its destructor, and the
 * AtomicFile then removes the temporary file. read_bytes reads a whole regular file.
 */
#include "korva-voice/audio_io.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "korva-voice/atomic_file.h"
#ifdef _WIN32
#include <windows.h>

#include <cstring>

#include "korva-voice/win32_errno.h"
#endif

namespace kv {

namespace {

// Why the library could not open a file. On Windows it words a system error
// by the system's message, with a line end; the C library's words read as
// on Linux.
std::string open_error() {
#ifdef _WIN32
  // The system error is taken first, before later calls can replace it.
  const unsigned long error = GetLastError();
  // Only messages starting with "System error" are reworded; any other text from libsndfile is
  // returned as it is.
  if (std::string(sf_strerror(nullptr)).rfind("System error", 0) == 0)
    return std::string("System error : ") + std::strerror(errno_of_win32(error)) + ".";
#endif
  return sf_strerror(nullptr);
}

}  // namespace

Audio read_audio(const std::string& path) {
  // A folder opens on Linux and then reads as no known format; said plainly
  // on every system.
  std::error_code ec;
  // With the error_code form a failed check yields false, and the path goes on to sf_open, which
  // reports its own reason.
  if (std::filesystem::is_directory(path, ec))
    throw std::runtime_error("cannot read " + path + ": not a file");
  SF_INFO info{};
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
  if (!sf) throw std::runtime_error("cannot read " + path + ": " + open_error());
  const size_t channels = static_cast<size_t>(info.channels);
  // Holds 4096 interleaved frames, one float per channel per frame.
  std::vector<float> frame_block(4096 * channels);
  Audio audio;
  audio.rate = info.samplerate;
  // The reserve is made only when the header gives a positive frame count.
  if (info.frames > 0) audio.samples.reserve(static_cast<size_t>(info.frames));
  for (;;) {
    const sf_count_t got = sf_readf_float(sf, frame_block.data(), 4096);
    if (got <= 0) break;
    for (sf_count_t f = 0; f < got; ++f) {
      const float* p = &frame_block[static_cast<size_t>(f) * channels];
      float sum = 0;
      // The mean of the channels: a stereo frame of 0.5 and -0.5 gives 0.
      for (size_t c = 0; c < channels; ++c) sum += p[c];
      audio.samples.push_back(sum / static_cast<float>(channels));
    }
  }
  // The error is checked after the loop, so a read error that ended it throws instead of returning
  // short audio.
  const int err = sf_error(sf);
  sf_close(sf);
  if (err != SF_ERR_NO_ERROR) throw std::runtime_error("cannot read " + path);
  return audio;
}

void write_wav(const std::string& path, const std::vector<float>& samples, int rate) {
  std::vector<int16_t> pcm(samples.size());
  for (size_t i = 0; i < samples.size(); ++i)
    pcm[i] = static_cast<int16_t>(std::clamp(std::lround(samples[i] * 32768.0f), -32768L, 32767L));
  write_wav(path, pcm, rate);
}

void write_wav(const std::string& path, const std::vector<int16_t>& pcm, int rate) {
  WavWriter out(path, rate);
  out.write(pcm.data(), pcm.size());
  // commit is the only way the file keeps its name; a throw from write leaves the destructors to
  // drop the temporary.
  out.commit();
}

WavWriter::WavWriter(const std::string& path, int rate)
    : path_(path), file_(std::make_unique<AtomicFile>(path)) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  // libsndfile writes the temporary path; the final name appears only at commit.
  sf_ = sf_open(file_->temp_path().c_str(), SFM_WRITE, &info);
  if (!sf_) throw std::runtime_error("cannot write " + path + ": " + open_error());
}

WavWriter::~WavWriter() {
  // sf_ is null after commit, so the destructor closes the sound file only when commit never ran.
  if (sf_) sf_close(sf_);
}

void WavWriter::write(const int16_t* samples, size_t n) {
  // A short write throws.
  if (sf_write_short(sf_, samples, static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n))
    throw std::runtime_error("cannot write " + path_);
}

void WavWriter::commit() {
  // sf_ is cleared before the result is checked, so a failed close is not repeated by the
  // destructor, and the rename happens only after a clean close.
  const int closed = sf_close(sf_);
  sf_ = nullptr;
  if (closed != 0) throw std::runtime_error("cannot write " + path_);
  file_->commit();
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::error_code ec;
  // A folder or a missing path fails this test and gets "not a file".
  if (!std::filesystem::is_regular_file(path, ec))
    throw std::runtime_error("cannot read " + path + ": not a file");
  std::ifstream in(path, std::ios::binary);
  const auto size = std::filesystem::file_size(path, ec);
  if (!in || ec) throw std::runtime_error("cannot read " + path);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Comparing the count read with the size found beforehand catches a file that shrank in between.
  if (static_cast<size_t>(in.gcount()) != bytes.size())
    throw std::runtime_error("cannot read " + path);
  return bytes;
}

}  // namespace kv
