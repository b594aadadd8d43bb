// Quantisation levels and the coder's guards.
#include <gtest/gtest.h>

#include <cmath>

#include "korva-voice/encoder.h"
#include "korva-voice/voice_stream.h"

namespace kv {
namespace {

// Each row gives a coding, a code and the float that Levels must give it, with full scale at 32768
// for the 16-bit and companded codings; for example, A-law 0xd5 xor 0x55 is 0x80, which is segment
// 0 with mantissa 0, so the value is 8, and the set sign bit keeps it positive.
TEST(Levels, KnownCodesOfEachCoding) {
  struct Known {
    Coding coding;
    uint32_t code;
    float value;
  };
  const Known known[] = {{Coding::u8, 0x80, 0.0f},
                         {Coding::u8, 0x00, -1.0f},
                         {Coding::u8, 0xff, 127 / 128.0f},
                         {Coding::s8, 0x00, 0.0f},
                         {Coding::s8, 0x80, -1.0f},
                         {Coding::ulaw, 0xff, 0.0f},
                         {Coding::ulaw, 0x00, -32124 / 32768.0f},
                         {Coding::ulaw, 0x80, 32124 / 32768.0f},
                         {Coding::alaw, 0xd5, 8 / 32768.0f},
                         {Coding::alaw, 0x55, -8 / 32768.0f},
                         {Coding::s16le, 0x0310, 784 / 32768.0f},
                         {Coding::s16le, 0x8000, -1.0f}};
  // The coding's name and the code go into the failure message, so a wrong row can be told apart
  // from the others in the table.
  for (const Known& k : known)
    EXPECT_FLOAT_EQ(Levels(k.coding).value(k.code), k.value)
        << coding_name(k.coding) << " " << k.code;
  // The silence code is the one whose level is 0.0 in the table above: 0x80 for offset u8 and 0xff
  // for mu-law.
  EXPECT_EQ(Levels(Coding::u8).silence_code(), 0x80u);
  EXPECT_EQ(Levels(Coding::ulaw).silence_code(), 0xffu);
}

// For codings without dither, each level fed in at its exact value must come back bit for bit, and
// Guard::none must report no moved samples.
TEST(Encode, UnditheredCodingsGiveEachLevelBack) {
  for (Coding c : {Coding::ulaw, Coding::alaw, Coding::s16le}) {
    const Levels levels(c);
    std::vector<float> x;
    // value_at walks the levels by index from 0 to count(), so the input holds each level once.
    for (size_t i = 0; i < levels.count(); ++i) x.push_back(levels.value_at(i));
    const Coded coded = encode(x, levels, Guard::none);
    EXPECT_EQ(coded.moved, 0u);
    // The comparison is exact float equality, so encode must map a value lying on a level to that
    // level's own code.
    const std::vector<float> back = decode(levels, coded.data);
    EXPECT_EQ(back, x) << coding_name(c);
  }
}

// The bound i + 1 < size keeps an empty or one-byte vector from reading past its end.
bool has_dle_etx_pair(const std::vector<uint8_t>& d) {
  for (size_t i = 0; i + 1 < d.size(); ++i)
    if (d[i] == kDle && d[i + 1] == kEtx) return true;
  return false;
}

// The index in value order of the level of each coded sample.
std::vector<long> level_indices(const Levels& levels, const std::vector<uint8_t>& data) {
  std::vector<long> out;
  // The loop steps in whole samples of this width; a trailing partial sample is skipped, so five
  // bytes of s16le give two indices.
  const size_t width = static_cast<size_t>(bytes_per_sample(levels.coding()));
  for (size_t i = 0; i + width <= data.size(); i += width)
    out.push_back(static_cast<long>(levels.nearest(levels.value(levels.code_of(&data[i])))));
  return out;
}

TEST(Encode, MessageGuardMovesA0x03AfterA0x10ToTheNextLevel) {
  for (Coding c : {Coding::ulaw, Coding::alaw}) {
    const Levels levels(c);
    // Each input lies exactly on the level of 0x10 and then of 0x03, so undithered coding alone
    // would write the pair.
    const Coded coded = encode({levels.value(0x10), levels.value(0x03)}, levels, Guard::message);
    EXPECT_EQ(coded.moved, 1u) << coding_name(c);
    ASSERT_EQ(coded.data.size(), 2u);
    EXPECT_EQ(coded.data[0], 0x10);
    EXPECT_NE(coded.data[1], 0x03);
    const auto idx = level_indices(levels, coded.data);
    // In the companded codings the neighbouring level need not have byte 0x02 or 0x04, so the
    // distance is measured in level indices.
    EXPECT_EQ(std::labs(idx[1] - static_cast<long>(levels.nearest(levels.value(0x03)))), 1)
        << coding_name(c) << ": a level away, not a byte value away";
  }
  // 16 bit: inside one sample (10 03), and across two (.. 10 | 03 ..).
  const Levels s16(Coding::s16le);
  // Little-endian 0x0310 is stored as the bytes 0x10 0x03, so the pair sits inside one sample.
  const Coded inside = encode({s16.value(0x0310)}, s16, Guard::message);
  EXPECT_EQ(inside.moved, 1u);
  EXPECT_FALSE(has_dle_etx_pair(inside.data));
  EXPECT_EQ(std::labs(level_indices(s16, inside.data)[0] -
                      static_cast<long>(s16.nearest(s16.value(0x0310)))),
            1);
  // 0x1000 is stored as 00 10 and 0x0003 as 03 00, so the bytes 10 03 straddle the boundary
  // between the two samples.
  const Coded across = encode({s16.value(0x1000), s16.value(0x0003)}, s16, Guard::message);
  EXPECT_EQ(across.moved, 1u);
  EXPECT_FALSE(has_dle_etx_pair(across.data));
  // Without a 0x10 before it, a 0x03 stays.
  EXPECT_EQ(encode({s16.value(0x0003)}, s16, Guard::message).moved, 0u);
}

TEST(Encode, DitheredCodingsKeepTheGuardsNearTheSignal) {
  for (Coding c : {Coding::u8, Coding::s8}) {
    const Levels levels(c);
    // Alternating the levels of 0x10 and 0x03, so the dither lands on both often.
    std::vector<float> x;
    // Odd indices get 0x03 and even ones 0x10, so every 0x03 follows a 0x10.
    for (int i = 0; i < 4000; ++i) x.push_back(levels.value(i % 2 ? 0x03 : 0x10));
    const Coded message = encode(x, levels, Guard::message);
    EXPECT_GT(message.moved, 0u) << coding_name(c);
    EXPECT_FALSE(has_dle_etx_pair(message.data)) << coding_name(c);
    const Coded prompt = encode(x, levels, Guard::prompt);
    EXPECT_GT(prompt.moved, 0u);
    // Under the prompt guard no 0x10 byte may appear at all, not only before a 0x03.
    EXPECT_EQ(std::count(prompt.data.begin(), prompt.data.end(), kDle), 0) << coding_name(c);
    // Dither and the moves stay within two levels of the signal.
    for (const Coded* coded : {&message, &prompt}) {
      const auto idx = level_indices(levels, coded->data);
      // With one byte a sample, idx has one entry for each input sample, so i indexes both
      // vectors.
      for (size_t i = 0; i < x.size(); ++i)
        ASSERT_LE(std::labs(idx[i] - static_cast<long>(levels.nearest(x[i]))), 2) << i;
    }
  }
}

TEST(Encode, PromptGuardMovesA0x10OneLevel) {
  const Levels levels(Coding::u8);
  // Exactly between two levels cannot happen with one; the dither is at most one level.
  const Coded coded = encode(std::vector<float>(200, levels.value(0x10)), levels, Guard::prompt);
  // With dither one level either way and the move one more, a 0x10 input can give only 0x0e
  // through 0x12, never 0x10 itself.
  for (uint8_t b : coded.data) EXPECT_TRUE(b >= 0x0e && b <= 0x12 && b != 0x10) << int(b);
}

// The limit counts the shielded bytes plus the two-byte terminator: 10 plain bytes plus 2 fit in
// 12, while in 11 only 9 do.
TEST(Fit, CountsShieldedBytesAndTheTerminator) {
  const std::vector<uint8_t> plain(10, 0x41), dles(10, 0x10);
  EXPECT_EQ(samples_that_fit(plain, 1, 12), 10u);
  EXPECT_EQ(samples_that_fit(plain, 1, 11), 9u);
  // Each 0x10 doubles to two bytes, so 5 of them take 10 plus the terminator, which makes 12; a
  // sixth would need 14, so 13 still gives 5.
  EXPECT_EQ(samples_that_fit(dles, 1, 12), 5u);
  EXPECT_EQ(samples_that_fit(dles, 1, 13), 5u);
  // A limit of 11 leaves 9 bytes, which hold 4 whole two-byte samples.
  EXPECT_EQ(samples_that_fit(plain, 2, 11), 4u);  // whole 16-bit samples only
}

}  // namespace
}  // namespace kv
