#pragma once
// Runs the korva-voice program in a scratch directory and reads what it left.
#include <sndfile.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/process_run.h"
#include "tests/support/temp_dir.h"

namespace kvtest {

using testkit::TempDir;

struct ToolResult {
  int code = -1;
  std::string out, err;
};

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> read_file(const std::string& path) {
  const std::string s = read_text(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// `args` is a shell word list, already quoted where needed.
inline ToolResult run_tool(const TempDir& dir, const std::string& args) {
  const testkit::ProcessResult r =
      testkit::run_process("/bin/sh", {"-c", std::string("exec ") + KORVA_VOICE_BIN + " " + args},
                           {dir.path(), {}, {}}, 300);
  return {r.exit_code, r.out, r.err};
}

// A shell command line; its exit status, -1 when a signal ended it.
inline int shell(const std::string& cmd) {
  return testkit::run_process("/bin/sh", {"-c", cmd}, {}, 300).exit_code;
}

// Float WAV, so the test signal carries no quantisation of its own.
inline void write_wav(const std::string& path, const std::vector<float>& frames, int rate,
                      int channels = 1) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
  sf_write_float(sf, frames.data(), static_cast<sf_count_t>(frames.size()));
  sf_close(sf);
}

inline std::vector<float> read_wav(const std::string& path, int* rate = nullptr) {
  SF_INFO info{};
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
  if (!sf) return {};
  std::vector<float> x(static_cast<size_t>(info.frames * info.channels));
  sf_read_float(sf, x.data(), static_cast<sf_count_t>(x.size()));
  sf_close(sf);
  if (rate) *rate = info.samplerate;
  return x;
}

}  // namespace kvtest
