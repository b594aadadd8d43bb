// Inputs whose headers claim what no voice file can use: refused at once, with
// a clear reason, and never a read of more than a message holds.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/korva-voice/tool_run.h"

namespace {

using kvtest::TempDir;

// A 16-bit mono PCM WAV header claiming `rate` and `data_bytes`, followed by
// `body` bytes of silence; `file_bytes` beyond that grows the file sparsely.
void write_wav(const std::string& path, uint32_t rate, uint32_t data_bytes, size_t body,
               uint64_t file_bytes = 0) {
  std::vector<uint8_t> h;
  auto put = [&h](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) h.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto tag = [&h](const char* t) { h.insert(h.end(), t, t + 4); };
  tag("RIFF");
  put(data_bytes + 36u, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(1, 2);  // PCM
  put(1, 2);  // mono
  put(rate, 4);
  put(rate * 2, 4);  // bytes a second
  put(2, 2);         // bytes a frame
  put(16, 2);
  tag("data");
  put(data_bytes, 4);
  h.resize(h.size() + body, 0);
  kvtest::write_file(path, h);
  if (file_bytes > h.size()) {
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(file_bytes)), 0);
  }
}

struct BoundedRun {
  int code = -1;
  std::string err;
  double seconds = 0;
  long max_rss_kb = 0;
};

// Runs the program with its address space limited, so that a huge
// allocation fails instead of swapping; the peak memory comes from the child.
BoundedRun run_bounded(const TempDir& dir, const std::string& args) {
  const std::string err = dir.at(".err");
// GCC names the address sanitizer by a macro, Clang by a feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVA_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(KORVA_TEST_ASAN)
  // The address sanitizer reserves terabytes of address space for its own
  // bookkeeping: there the peak memory alone bounds the run.
  const std::string limit = "";
#else
  const std::string limit = "ulimit -v 2000000 && ";
#endif
  const std::string cmd = "cd '" + dir.path() + "' && " + limit + "exec " +
                          KORVA_VOICE_BIN + " " + args + " >/dev/null 2>'" + err + "'";
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(cmd.c_str());
  BoundedRun r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = kvtest::read_text(err);
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  r.max_rss_kb = usage.ru_maxrss;
  return r;
}

TEST(BadInput, HeadersOutsideWhatAMessageCanUse) {
  constexpr uint64_t kThreeGigabytes = 3'000'000'000;
  struct Case {
    const char* what;
    uint32_t rate, data_bytes;
    size_t body;
    uint64_t file_bytes;
    const char* command;
    int code;
    const char* err;  // the start of the error line; "" when none
  };
  const Case cases[] = {
      {"rate 0", 0, 16000, 16000, 0, "message in.wav out --coding u8", 2,
       "korva-voice: cannot read in.wav: its header gives no usable sample rate"},
      {"negative rate", 0x80000000u, 16000, 16000, 0, "message in.wav out --coding u8", 2,
       "korva-voice: cannot read in.wav: its header gives no usable sample rate"},
      {"rate 1", 1, 16000, 16000, 0, "message in.wav out --coding u8", 2,
       "korva-voice: cannot read in.wav: sample rate 1 Hz, outside 4000-192000 Hz"},
      {"rate 3999", 3999, 16000, 16000, 0, "message in.wav out --coding u8", 2,
       "korva-voice: cannot read in.wav: sample rate 3999 Hz, outside 4000-192000 Hz"},
      {"rate 192001", 192001, 16000, 16000, 0, "message in.wav out --coding u8", 2,
       "korva-voice: cannot read in.wav: sample rate 192001 Hz, outside 4000-192000 Hz"},
      {"rate beyond any use", 2'000'000'000, 16000, 16000, 0, "message in.wav out --coding u8", 2,
       "korva-voice: cannot read in.wav: sample rate 2000000000 Hz, outside"},
      {"rate 4000", 4000, 16000, 16000, 0, "message in.wav out --coding u8", 0, ""},
      {"rate 7999", 7999, 16000, 16000, 0, "message in.wav out --coding u8", 0, ""},
      {"rate 192000", 192000, 16000, 16000, 0, "message in.wav out --coding u8", 0, ""},
      {"a length claimed but not there", 8000, 0xFFFFFFF0u, 16000, 0,
       "message in.wav out --coding u8", 0, ""},
      {"3 GB of audio", 8000, 0xFFFFFFF0u, 0, kThreeGigabytes, "message in.wav out --coding u8", 2,
       "korva-voice: message too long: over "},
      {"3 GB of audio, cut", 8000, 0xFFFFFFF0u, 0, kThreeGigabytes,
       "message in.wav out --coding u8 --cut", 0, ""},
      {"3 GB of audio as prompts", 8000, 0xFFFFFFF0u, 0, kThreeGigabytes, "prompts in outdir", 2,
       "korva-voice: longer than a prompt holds (62.500 s at 8000 Hz): in/verif1.wav"},
      {"3 GB message file", 8000, 0xFFFFFFF0u, 0, kThreeGigabytes, "info in.wav --coding u8", 1,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (std::string(c.command).starts_with("prompts")) {
      std::filesystem::create_directory(dir.at("in"));
      for (const char* name : {"verif1", "verif2", "zero", "one", "two", "three", "four", "five",
                               "six", "seven", "eight", "nine", "star", "security"})
        write_wav(dir.at("in/") + name + ".wav", c.rate, c.data_bytes, c.body, c.file_bytes);
    } else {
      write_wav(dir.at("in.wav"), c.rate, c.data_bytes, c.body, c.file_bytes);
    }
    const BoundedRun r = run_bounded(dir, c.command);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_TRUE(r.err.starts_with(c.err) &&
                (*c.err != 0 || r.err.find("error") == std::string::npos))
        << r.err;
    EXPECT_LT(r.seconds, 20.0);
    EXPECT_LT(r.max_rss_kb, 400'000);
    if (c.code == 2) {
      EXPECT_FALSE(std::filesystem::exists(dir.at("out")));
    }
  }
}

TEST(BadInput, PromptPrefixStaysInTheOutputFolder) {
  TempDir dir;
  std::filesystem::create_directory(dir.at("in"));
  for (const char* prefix : {"../", "sub/", "a\\b"}) {
    SCOPED_TRACE(prefix);
    const BoundedRun r =
        run_bounded(dir, std::string("prompts in outdir --prefix '") + prefix + "'");
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.starts_with("korva-voice: --prefix " + std::string(prefix) +
                                  ": may not name a folder"))
        << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.at("outdir")));
}

}  // namespace
