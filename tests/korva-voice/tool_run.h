#pragma once
// Runs the korva-voice program in a scratch directory and reads what it left.
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kvtest {

class TempDir {
 public:
  TempDir() {
    char templ[] = "/tmp/korva-voice-test-XXXXXX";
    path_ = mkdtemp(templ);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string at(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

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
  const std::string out = dir.at(".out"), err = dir.at(".err");
  const std::string cmd = "cd '" + dir.path() + "' && " + KORVA_VOICE_BIN + " " + args + " >'" +
                          out + "' 2>'" + err + "'";
  const int status = std::system(cmd.c_str());
  ToolResult r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_text(out);
  r.err = read_text(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

inline int shell(const std::string& cmd) {
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
