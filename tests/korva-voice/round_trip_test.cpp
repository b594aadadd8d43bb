// message then wav give the signal back within the coding's own error, as
// sox computes that error independently.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/korva-voice/tool_run.h"

namespace {

using kvtest::run_tool;
using kvtest::shell;
using kvtest::TempDir;

struct CodingCase {
  const char* coding;
  const char* sox;  // the same coding for sox; 8-bit linear dithered, as korva-voice does
};

const CodingCase kCodings[] = {{"u8", "-e unsigned-integer -b 8"},
                               {"s8", "-e signed-integer -b 8"},
                               {"ulaw", "-D -e u-law -b 8"},
                               {"alaw", "-D -e a-law -b 8"},
                               {"s16le", "-D -e signed-integer -b 16 -L"}};

double snr_db(const std::vector<float>& ref, const std::vector<float>& x, size_t skip = 0) {
  double s = 0, n = 0;
  for (size_t i = skip; i + skip < ref.size() && i < x.size(); ++i) {
    s += static_cast<double>(ref[i]) * ref[i];
    n += (static_cast<double>(x[i]) - ref[i]) * (static_cast<double>(x[i]) - ref[i]);
  }
  return 10 * std::log10(s / n);
}

std::vector<float> tone(int rate, size_t n) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i)
    x[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / rate));
  return x;
}

// The A-law levels by the G.711 formula.
int alaw_value(uint8_t a) {
  a ^= 0x55;
  int t = (a & 0x0f) << 4;
  const int seg = (a & 0x70) >> 4;
  t += seg == 0 ? 8 : 0x108;
  if (seg > 1) t <<= seg - 1;
  return (a & 0x80) ? t : -t;
}

// A-law alone: each sample at its nearest level. (sox's A-law coder first
// truncates to 13 bits, which costs it some 4 dB.)
std::vector<float> alaw_coded(const std::vector<float>& x) {
  std::vector<float> out;
  for (float v : x) {
    float best = 0, distance = INFINITY;
    for (int a = 0; a < 256; ++a) {
      const float level = static_cast<float>(alaw_value(static_cast<uint8_t>(a))) / 32768.0f;
      if (std::fabs(level - v) < distance) distance = std::fabs(level - v), best = level;
    }
    out.push_back(best);
  }
  return out;
}

// The coding alone: sox codes the 8000 Hz signal and decodes it again.
std::vector<float> sox_coded(const TempDir& dir, const std::string& in, const CodingCase& c) {
  if (std::string(c.coding) == "alaw") return alaw_coded(kvtest::read_wav(in));
  const std::string raw = dir.at("sox.raw"), back = dir.at("sox.wav");
  const std::string opts = std::string(c.sox);
  std::string decode_opts = opts;
  if (decode_opts.rfind("-D ", 0) == 0) decode_opts = decode_opts.substr(3);
  EXPECT_EQ(shell("sox -q " + in + " -t raw " + opts + " " + raw), 0);
  EXPECT_EQ(shell("sox -q -t raw -r 8000 -c 1 " + decode_opts + " " + raw +
                  " -e signed-integer -b 16 " + back),
            0);
  return kvtest::read_wav(back);
}

std::vector<float> round_trip(const TempDir& dir, const std::string& in, const char* coding) {
  const auto m = run_tool(dir, "message " + in + " msg --coding " + coding);
  EXPECT_EQ(m.code, 0) << m.err;
  const auto w = run_tool(dir, std::string("wav msg out.wav --coding ") + coding);
  EXPECT_EQ(w.code, 0) << w.err;
  return kvtest::read_wav(dir.at("out.wav"));
}

TEST(RoundTrip, ToneAtTheSameRate) {
  for (const CodingCase& c : kCodings) {
    TempDir dir;
    const std::vector<float> x = tone(8000, 8000);
    kvtest::write_wav(dir.at("tone.wav"), x, 8000);
    const std::vector<float> ours = round_trip(dir, "tone.wav", c.coding);
    ASSERT_EQ(ours.size(), x.size()) << c.coding;
    const std::vector<float> ref = sox_coded(dir, dir.at("tone.wav"), c);
    const double a = snr_db(x, ours), b = snr_db(x, ref);
    EXPECT_NEAR(a, b, 1.0) << c.coding << ": ours " << a << " dB, sox " << b << " dB";
  }
}

TEST(RoundTrip, StereoToneAt44100IsResampled) {
  // 1 s of 44.1 kHz stereo: the same tone in both channels.
  std::vector<float> frames;
  for (float v : tone(44100, 44100)) frames.insert(frames.end(), {v, v});
  const std::vector<float> ideal = tone(8000, 8000);
  for (const CodingCase& c : kCodings) {
    TempDir dir;
    kvtest::write_wav(dir.at("tone.wav"), frames, 44100, 2);
    kvtest::write_wav(dir.at("ideal.wav"), ideal, 8000);
    const std::vector<float> ours = round_trip(dir, "tone.wav", c.coding);
    EXPECT_LE(std::labs(static_cast<long>(ours.size()) - 8000), 1) << c.coding;
    const std::vector<float> ref = sox_coded(dir, dir.at("ideal.wav"), c);
    // The ends are the resampler's filter settling; the rest is compared.
    const double a = snr_db(ideal, ours, 64), b = snr_db(ideal, ref, 64);
    EXPECT_NEAR(a, b, 1.0) << c.coding << ": ours " << a << " dB, sox " << b << " dB";
  }
}

TEST(RoundTrip, SpokenSentence) {
  TempDir dir;
  ASSERT_EQ(shell("espeak-ng -w " + dir.at("said.wav") +
                  " 'The meter reading for March is twelve thousand and five.'"),
            0);
  // At the synthesiser's own rate: the sample count is exact only after resampling once.
  int said_rate = 0;
  const size_t said = kvtest::read_wav(dir.at("said.wav"), &said_rate).size();
  ASSERT_GT(said, 0u);
  const auto m = run_tool(dir, "message said.wav direct --coding u8");
  ASSERT_EQ(m.code, 0) << m.err;
  const auto w = run_tool(dir, "wav direct direct.wav --coding u8");
  const double expected = static_cast<double>(said) * 8000 / said_rate;
  EXPECT_LE(
      std::fabs(static_cast<double>(kvtest::read_wav(dir.at("direct.wav")).size()) - expected),
      1.0);
  // At 8000 Hz, as sox resamples it, against sox's coding of the same samples.
  ASSERT_EQ(shell("sox -q " + dir.at("said.wav") + " -e floating-point -b 32 -r 8000 " +
                  dir.at("said8k.wav")),
            0);
  const std::vector<float> x = kvtest::read_wav(dir.at("said8k.wav"));
  for (const CodingCase& c : kCodings) {
    const std::vector<float> ours = round_trip(dir, "said8k.wav", c.coding);
    ASSERT_EQ(ours.size(), x.size()) << c.coding;
    const std::vector<float> ref = sox_coded(dir, dir.at("said8k.wav"), c);
    const double a = snr_db(x, ours), b = snr_db(x, ref);
    EXPECT_NEAR(a, b, 1.0) << c.coding << ": ours " << a << " dB, sox " << b << " dB";
  }
}

}  // namespace
