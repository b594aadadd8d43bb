// Normalising to speech level, and the warnings when not normalising.
#include <gtest/gtest.h>

#include <cmath>

#include "korva-voice/levels.h"
#include "korva-voice/message_maker.h"

namespace kv {
namespace {

// A 440 Hz sine at 8000 Hz, with the amplitude as its peak; the RMS is amplitude over root two, so
// 0.01 gives about -43 dBFS.
Audio tone(double amplitude, double seconds = 1.0) {
  Audio a;
  a.rate = 8000;
  for (int i = 0; i < static_cast<int>(8000 * seconds); ++i)
    a.samples.push_back(static_cast<float>(amplitude * std::sin(2 * M_PI * 440 * i / 8000.0)));
  return a;
}

// The third argument turns normalising on; the gain must bring the RMS to -20 dBFS while the peak
// stays at or under -1 dBFS.
TEST(Normalize, QuietSpeechIsRaisedToAbout20dB) {
  const std::vector<float> x = prepare(tone(0.01), 8000, true, nullptr);
  EXPECT_NEAR(rms_dbfs(x), -20.0, 0.2);
  EXPECT_LE(peak_dbfs(x), -1.0);
}

TEST(Normalize, PausesDoNotCountInTheLevel) {
  Audio a = tone(0.01, 0.5);
  a.samples.resize(8000 * 3, 0.0f);  // 0.5 s of tone, 2.5 s of silence
  const std::vector<float> x = prepare(a, 8000, true, nullptr);
  // Only the first 0.5 s carry tone, and that part alone must sit at -20 dBFS, so silence must not
  // drag the measured level down.
  const std::vector<float> active(x.begin(), x.begin() + 4000);
  EXPECT_NEAR(rms_dbfs(active), -20.0, 0.3);
}

TEST(Normalize, ThePeakLimitWinsOverTheLevel) {
  Audio a = tone(0.01);
  a.samples[4000] = 0.9f;  // one click far above the speech
  const std::vector<float> x = prepare(a, 8000, true, nullptr);
  EXPECT_NEAR(peak_dbfs(x), -1.0, 0.01);
  // The click limits the gain, so the speech ends up under the -20 dBFS target.
  EXPECT_LT(active_level_dbfs(x, 8000), -20.0);
}

TEST(Warnings, ClippingAndALowLevelWithoutNormalising) {
  std::vector<std::string> warnings;
  (void)prepare(tone(0.01), 8000, false, &warnings);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "speech level -43.0 dBFS is under -35 dBFS (--normalize raises it)");
  warnings.clear();
  Audio loud = tone(1.5);
  // Clamping the 1.5 amplitude tone to plus or minus one makes many samples sit at full scale.
  for (float& v : loud.samples) v = std::fmax(-1.0f, std::fmin(1.0f, v));
  (void)prepare(loud, 8000, false, &warnings);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("samples clip at full scale"), std::string::npos) << warnings[0];
  warnings.clear();
  (void)prepare(tone(0.3), 8000, false, &warnings);
  EXPECT_TRUE(warnings.empty());
}

}  // namespace
}  // namespace kv
