/*
 * Checks meldrax's mu-law routines against a reference built from the G.711 segment formula.
 * expand_mulaw must give each byte's 16-bit linear sample. convert_buffer must rewrite each byte
 * in place as that sample offset by 32768 and divided by 256. The tests cover all 256 bytes, a
 * hand-picked table, the set of output values, and a span shorter than its vector.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "meldrax/mulaw.h"

namespace {

// G.711 mu-law decoding written from the standard's segment formula, not from
// the segment table: magnitude = ((2m + 33) * 2^e - 33), scaled by 4 to 16 bits.
int32_t reference_linear(uint8_t u) {
  // The byte is stored inverted: after this, bit 7 of c is the sign, bits 4 to 6 are the segment
  // (the % 8 drops the sign bit), and bits 0 to 3 are the step.
  const int c = 0xFF - u;
  const int e = (c / 16) % 8;
  const int m = c % 16;
  // Example: u = 0x80 gives c = 0x7F, e = 7 and m = 15, so 4 * (63 * 128 - 33) = 32124. u = 0xFF
  // gives c = 0, so 4 * (33 - 33) = 0.
  const int magnitude = 4 * ((2 * m + 33) * (1 << e) - 33);
  return c >= 0x80 ? -magnitude : magnitude;
}

uint8_t reference_output(uint8_t u) {
  // Example: 32124 + 32768 = 64892, and 64892 / 256 gives 253 (0xFD). For -32124 the sum is 644,
  // and 644 / 256 gives 2.
  return static_cast<uint8_t>((reference_linear(u) + 32768) / 256);  // never negative
}

std::vector<uint8_t> all_byte_values() {
  std::vector<uint8_t> bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

TEST(MeldraxMulaw, ExpandsEveryByteByTheG711Formula) {
  for (int u = 0; u < 256; ++u) {
    SCOPED_TRACE(u);
    EXPECT_EQ(meldrax::expand_mulaw(static_cast<uint8_t>(u)),
              reference_linear(static_cast<uint8_t>(u)));
  }
}

TEST(MeldraxMulaw, ConvertsEveryByteToTheHighByteOfItsOffsetSample) {
  std::vector<uint8_t> bytes = all_byte_values();
  meldrax::convert_buffer(bytes);
  for (int u = 0; u < 256; ++u) {
    SCOPED_TRACE(u);
    EXPECT_EQ(bytes[u], reference_output(static_cast<uint8_t>(u)));
  }
}

TEST(MeldraxMulaw, KnownBytes) {
  struct Case {
    uint8_t in;
    int32_t linear;
    uint8_t out;
  };
  const Case cases[] = {
      {0xFF, 0, 0x80},     {0x7F, 0, 0x80},      {0xFE, 8, 0x80},      {0x7E, -8, 0x7F},
      {0x80, 32124, 0xFD}, {0x00, -32124, 0x02}, {0x10, -15996, 0x41}, {0x03, -29052, 0x0E},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.in));
    EXPECT_EQ(meldrax::expand_mulaw(c.in), c.linear);
    std::array<uint8_t, 1> b = {c.in};
    meldrax::convert_buffer(b);
    EXPECT_EQ(b[0], c.out);
  }
}

// The modem would read DLE or ETX in a prompt as a control code.
TEST(MeldraxMulaw, OutputHoldsNoControlBytesAnd126ValuesFrom2To253) {
  std::vector<uint8_t> bytes = all_byte_values();
  meldrax::convert_buffer(bytes);
  const std::set<uint8_t> values(bytes.begin(), bytes.end());
  EXPECT_EQ(values.count(0x10), 0u);
  EXPECT_EQ(values.count(0x03), 0u);
  EXPECT_EQ(values.size(), 126u);
  EXPECT_EQ(*values.begin(), 2);
  EXPECT_EQ(*values.rbegin(), 253);
}

TEST(MeldraxMulaw, ConvertsOnlyTheGivenBytes) {
  std::vector<uint8_t> bytes = {0xFF, 0x7F, 0x80, 0x00, 0xFF, 0x00};
  // Only the first four bytes are in the span, so the trailing 0xFF and 0x00 must come back as
  // they were.
  meldrax::convert_buffer(std::span(bytes.data(), 4));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x80, 0x80, 0xFD, 0x02, 0xFF, 0x00}));
}

}  // namespace
