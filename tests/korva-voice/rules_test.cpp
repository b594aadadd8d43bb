// Messages made here load under KORVA's own rules unchanged, and every way
// KORVA would play a hand-made file otherwise is found.
#include <gtest/gtest.h>

#include <random>

#include "korva-voice/korva_rules.h"
#include "korva-voice/message_maker.h"
#include "korva-voice/voice_stream.h"
#include "korva/voice/voice_files.h"

using namespace korva;

namespace kv {
namespace {

// A signal that keeps landing on the levels of the codes 0x10 and 0x03.
Audio hostile(const Levels& levels, size_t n) {
  // The fixed seed keeps the random third samples the same on each run.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> any(-1.0f, 1.0f);
  Audio a;
  a.rate = 8000;
  const bool wide = levels.coding() == Coding::s16le;
  for (size_t i = 0; i < n; ++i) {
    // Index mod 3 gives 0x10, then 0x03, then a random value; for s16le, 0x1003 and 0x0310 put the
    // bytes 03 10 10 03 in a row, with a pair inside a sample and a 0x10 0x10 across the boundary.
    if (i % 3 == 2)
      a.samples.push_back(any(rng));
    else if (wide)
      a.samples.push_back(levels.value(i % 3 ? 0x0310 : 0x1003));
    else
      a.samples.push_back(levels.value(i % 3 ? 0x03 : 0x10));
  }
  return a;
}

TEST(Message, LoadsUnderKorvasRulesUnchanged) {
  for (Coding c : {Coding::u8, Coding::s8, Coding::ulaw, Coding::alaw, Coding::s16le}) {
    const Levels levels(c);
    MessageOptions o;
    o.coding = c;
    // With only the coding set, the default options also set the guard and limit checked here.
    const Message m = make_message(hostile(levels, 30000), o);
    EXPECT_GT(m.moved, 0u) << coding_name(c);
    std::vector<uint8_t> loaded = m.file;
    // shape_message rewrites the buffer in place as the loader would; equality with m.file shows
    // the loader leaves the made message untouched.
    shape_message(loaded, loaded.size());
    EXPECT_EQ(loaded, m.file) << coding_name(c);
    EXPECT_TRUE(message_problems(m.file).empty()) << coding_name(c);
  }
}

// 500000 samples take 500000 bytes plus the two-byte terminator, so the error must give 500002 and
// the time that fits.
TEST(Message, TooLongIsRefusedWithWhatFitsOrCut) {
  Audio a;
  a.rate = 8000;
  a.samples.assign(500000, 0.25f);  // no 0x10 in it: one byte a sample
  MessageOptions o;
  try {
    (void)make_message(a, o);
    FAIL() << "a message over 500000 bytes was made";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("500002 bytes"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("62.500 s fits as u8 at 8000 Hz"), std::string::npos)
        << e.what();
  }
  o.cut = true;
  const Message m = make_message(a, o);
  EXPECT_TRUE(m.was_cut);
  // Cutting keeps 499998 samples so that, with DLE ETX, the file is exactly 500000 bytes and
  // passes the checks.
  EXPECT_EQ(m.file.size(), 500000u);
  EXPECT_EQ(m.samples, 499998u);
  EXPECT_TRUE(message_problems(m.file).empty());
}

struct ProblemCase {
  const char* name;
  std::vector<uint8_t> file;
  std::vector<std::string> found;  // the start of each problem line, in order
};

class MessageProblems : public ::testing::TestWithParam<ProblemCase> {};

// Problems must come in the listed order, each only starting with its expected prefix, so the
// counts and details after it may vary.
TEST_P(MessageProblems, FindsEachWayKorvaDiffers) {
  const ProblemCase& c = GetParam();
  const auto problems = message_problems(c.file);
  ASSERT_EQ(problems.size(), c.found.size()) << ::testing::PrintToString(problems);
  for (size_t i = 0; i < problems.size(); ++i)
    EXPECT_EQ(problems[i].rfind(c.found[i], 0), 0u) << problems[i];
}

// The last two bytes are DLE ETX and all the others are 0x41, so only the size can raise a
// problem.
std::vector<uint8_t> big(size_t n) {
  std::vector<uint8_t> d(n, 0x41);
  d[n - 2] = 0x10;
  d[n - 1] = 0x03;
  return d;
}

// DLE followed by a letter or digit is an event and not a problem; an ETX without a DLE, or a DLE
// at the end, leaves the file unterminated; 500000 bytes is the largest size accepted.
INSTANTIATE_TEST_SUITE_P(
    Files, MessageProblems,
    ::testing::Values(
        ProblemCase{"clean", {0x41, 0x10, 0x10, 0x42, 0x10, 0x03}, {}},
        ProblemCase{"clean_dle_before_end", {0x41, 0x10, 0x10, 0x10, 0x03}, {}},
        ProblemCase{"recording_with_events", {0x41, 0x10, 'a', 0x10, '5', 0x10, 0x03}, {}},
        ProblemCase{"empty", {}, {"no terminator"}},
        ProblemCase{"no_terminator", {0x41, 0x42}, {"no terminator"}},
        ProblemCase{"ends_in_etx_alone", {0x41, 0x03}, {"no terminator"}},
        ProblemCase{"unpaired_final_dle", {0x41, 0x10}, {"no terminator", "unpaired final DLE"}},
        ProblemCase{"inner_dle_etx",
                    {0x41, 0x10, 0x03, 0x42, 0x10, 0x03},
                    {"inner DLE ETX at byte 1 (1 in all)"}},
        ProblemCase{"data_dle_then_etx",
                    {0x41, 0x10, 0x10, 0x03, 0x10, 0x03},
                    {"data 0x10 then 0x03 at byte 1 (1 in all)"}},
        ProblemCase{"data_dle_then_etx_unterminated",
                    {0x41, 0x10, 0x10, 0x03},
                    {"no terminator", "data 0x10 then 0x03 at byte 1"}},
        ProblemCase{"over_limit", big(500001), {"over 500000 bytes (500001)"}},
        ProblemCase{"at_limit", big(500000), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A u8 prompt must hold no 0x10 before its trailer of silence codes; 0x7f and 0x80 both count,
// while a single 0x80 or an empty file has no trailer.
TEST(PromptProblems, DleBytesAndTrailer) {
  const Levels u8(Coding::u8);
  EXPECT_TRUE(prompt_problems({0x40, 0x90, 0x80, 0x80}, u8).empty());
  // MELDRAX turns mu-law silence into 0x7f or 0x80; both are a trailer.
  EXPECT_TRUE(prompt_problems({0x40, 0x7f, 0x80}, u8).empty());
  // A 0x10 in the trailer is never played.
  EXPECT_TRUE(prompt_problems({0x40, 0x80, 0x80}, u8).empty());
  // Both 0x10 bytes come out as one line, giving the first offset and the total count.
  const auto dle = prompt_problems({0x40, 0x10, 0x22, 0x10, 0x80, 0x80}, u8);
  ASSERT_EQ(dle.size(), 1u);
  EXPECT_EQ(dle[0].rfind("0x10 in a prompt at byte 1 (2 in all)", 0), 0u) << dle[0];
  for (const std::vector<uint8_t>& f : {std::vector<uint8_t>{0x40, 0x22, 0xf0},
                                        std::vector<uint8_t>{0x80}, std::vector<uint8_t>{}}) {
    const auto p = prompt_problems(f, u8);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].rfind("missing trailer", 0), 0u) << p[0];
  }
  // For mu-law, 0xff 0x7f is accepted as a trailer, and 0x12 is an ordinary byte.
  EXPECT_TRUE(prompt_problems({0x12, 0xff, 0x7f}, Levels(Coding::ulaw)).empty());
}

}  // namespace
}  // namespace kv
