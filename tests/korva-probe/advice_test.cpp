#include "korva-probe/advice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "tests/support/params_file_cases.h"

namespace probe {
namespace {

// A list in which 8-bit linear is 128 and ulaw is 131, with 16-bit linear at 129.
const std::vector<Compression> kVendorLinear = {{128, "8-BIT LINEAR", 8, {7200, 8000, 11025}},
                                                {129, "16-BIT LINEAR", 16, {7200, 8000, 11025}},
                                                {130, "8-BIT ALAW", 8, {7200, 8000, 11025}},
                                                {131, "8-BIT ULAW", 8, {7200, 8000, 11025}},
                                                {132, "IMA ADPCM", 4, {7200, 8000, 11025}}};
// A list in which unsigned PCM is 1 and 129 is IMA ADPCM, so the same number means a different
// compression than in kVendorLinear.
const std::vector<Compression> kHashLegacy = {{1, "UNSIGNED PCM", 8, {7200, 8000, 11025}},
                                              {129, "IMA ADPCM", 4, {7200, 8000, 11025}},
                                              {140, "ADPCM", 2, {7200, 8000, 11025}}};

TEST(Linear8bit, Prefers8000HzThen7200AndTheFirstListed) {
  const auto a = linear_8bit(kVendorLinear);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->first.number, 128);
  EXPECT_EQ(a->second, 8000);
  // Only 7200 Hz at the first; 8000 Hz at a later one wins.
  const auto b = linear_8bit({{1, "UNSIGNED PCM", 8, {7200}}, {130, "UNSIGNED PCM", 8, {8000}}});
  ASSERT_TRUE(b);
  EXPECT_EQ(b->first.number, 130);
  const auto c = linear_8bit({{1, "UNSIGNED PCM", 8, {7200, 11025}}});
  ASSERT_TRUE(c);
  // Without 8000, 7200 is chosen; 11025 is passed over.
  EXPECT_EQ(c->second, 7200);
  // Nothing is chosen when only 11025 is offered, or when 8000 comes only with ulaw.
  EXPECT_FALSE(linear_8bit({{1, "UNSIGNED PCM", 8, {11025}}, {131, "ULAW", 8, {8000}}}));
  // Signed PCM is not accepted as linear 8-bit.
  EXPECT_FALSE(linear_8bit({{1, "SIGNED PCM", 8, {8000}}}));
}

TEST(MakeAdvice, PrefersThePlusFamilyAndPicksTheDigit) {
  struct Case {
    const char* what;
    bool plus, hash;
    int baud;
    std::string digit;
    Family family;
    std::string line;
  };
  // The digit depends on the family and the speed. "+" gives "2" at 115200, while "#" gives "0" at
  // 115200, "1" at 38400 and "0" at 19200. "1,8000" is kHashLegacy's unsigned PCM at 8000.
  const std::vector<Case> cases = {
      {"both: the \"+\" family", true, true, 115200, "2", Family::plus, "1,8000"},
      {"\"#\" only, probed at 115200", false, true, 115200, "0", Family::hash, "1,8000"},
      {"\"#\" only, probed at 38400", false, true, 38400, "1", Family::hash, "1,8000"},
      {"\"#\" only, probed at 19200", false, true, 19200, "0", Family::hash, "1,8000"},
  };
  for (const Case& c : cases) {
    const auto a = make_advice({Family::plus, c.plus, kHashLegacy},
                               {Family::hash, c.hash, kHashLegacy}, c.baud);
    ASSERT_TRUE(a) << c.what;
    EXPECT_EQ(a->speed_digit, c.digit) << c.what;
    EXPECT_EQ(a->family, c.family) << c.what;
    EXPECT_EQ(a->compression_line, c.line) << c.what;
    EXPECT_EQ(a->coding, "u8");
    EXPECT_EQ(a->rate, 8000);
  }
  // When neither family offers voice, there is no advice.
  EXPECT_FALSE(make_advice({Family::plus, false, {}}, {Family::hash, false, {}}, 115200))
      << "data-only";
  // The "+" family lists nothing linear: the "#" family's advice stands.
  const auto a = make_advice({Family::plus, true, {{131, "ULAW", 8, {8000}}}},
                             {Family::hash, true, kHashLegacy}, 115200);
  // When "+" offers only ulaw, the linear offer of "#" is the one taken.
  ASSERT_TRUE(a);
  EXPECT_EQ(a->family, Family::hash);
}

TEST(JudgeCompressionLine, SaysWhatTheLineDoesOnThisModem) {
  const FamilyOffer vendor{Family::plus, true, kVendorLinear};
  const FamilyOffer legacy_plus{Family::plus, true, kHashLegacy};
  const FamilyOffer legacy_hash{Family::hash, true, kHashLegacy};
  // Three advices built here serve as the references for the cases below.
  const Advice vendor_advice = *make_advice(vendor, {Family::hash, false, {}}, 115200);
  const Advice legacy_plus_advice = *make_advice(legacy_plus, legacy_hash, 115200);
  const Advice legacy_hash_advice = *make_advice({Family::plus, false, {}}, legacy_hash, 115200);
  struct Case {
    std::string line;
    const Advice* advice;
    const FamilyOffer* offer;
    std::vector<std::string> words;  // found in the one problem; empty: no problem
  };
  // For example, "STANDARD" under vendor advice is judged to become 131 (ulaw) and the problem
  // names 128,8000 as the line to use. Under the "#" family it is judged as the modem's own
  // default instead.
  const std::vector<Case> cases = {
      {"128,8000", &vendor_advice, &vendor, {}},
      {"STANDARD",
       &vendor_advice,
       &vendor,
       {"becomes 131", "8-BIT ULAW", "ulaw", "noise", "Put 128,8000 on line 7"}},
      {"STANDARD", &legacy_plus_advice, &legacy_plus, {"becomes 131", "does not list", "$D$"}},
      {"STANDARD", &legacy_hash_advice, &legacy_hash, {"no compression command", "own default"}},
      {"131", &vendor_advice, &vendor, {"8-BIT ULAW"}},
      {"129,8000", &vendor_advice, &vendor, {"16-BIT LINEAR", "s16le"}},
      {"128,9600", &vendor_advice, &vendor, {"9600 Hz", "does not take"}},
      {"128", &vendor_advice, &vendor, {"leaves the rate to the modem"}},
      {"128,", &vendor_advice, &vendor, {"leaves the rate to the modem"}},
      {"standard", &vendor_advice, &vendor, {"does not list"}},
      {"", &vendor_advice, &vendor, {"does not list"}},
      {"1,8000", &legacy_hash_advice, &legacy_hash, {}},
      {"140,8000", &legacy_hash_advice, &legacy_hash, {"\"ADPCM\", 2-bit"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> got = judge_compression_line(c.line, *c.advice, *c.offer);
    if (c.words.empty()) {
      EXPECT_TRUE(got.empty()) << c.line << ": " << (got.empty() ? "" : got[0]);
      continue;
    }
    // A case with words must produce exactly one problem, and each word must appear in that
    // problem's text.
    ASSERT_EQ(got.size(), 1u) << c.line;
    for (const std::string& w : c.words)
      EXPECT_NE(got[0].find(w), std::string::npos) << c.line << ": " << got[0] << " lacks " << w;
  }
}

TEST(ReadCompressionLine, ReadsLineSevenAsKorvaDoes) {
  const std::string path = ::testing::TempDir() + "probe_params_test";
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"1\n2\n3\n4\n5\n6\n128,8000\n8\n9\n10\n11\n", "128,8000"},
      {"1\r\n2\r\n3\r\n4\r\n5\r\n6\r\nSTANDARD\r\n8\r\n", "STANDARD"},
      {"1\n2\n3\n4\n5\n6\nSTANDARD", "STANDAR"},  // the last character goes, newline or not
      {"1\n2\n3\n", ""},                          // missing lines read empty
      {std::string(79, 'x') + "\n2\n3\n4\n5\n6\n7\n", "6"},  // a long line splits and shifts
      // CR LF counts as one character towards the 79.
      {std::string(78, 'x') + "\r\n2\n3\n4\n5\n6\n128,8000\r\n", "128,8000"},
  };
  // Each case overwrites the same file. Binary mode keeps CR LF bytes as written, so the reader
  // sees real Windows line ends.
  for (const auto& [content, line] : cases) {
    std::ofstream(path, std::ios::binary) << content;
    EXPECT_EQ(read_compression_line(path), line) << content;
  }
  std::remove(path.c_str());
  // Once the file is removed, the reader returns no value at all, unlike the empty string it gives
  // for a short file.
  EXPECT_FALSE(read_compression_line(path));
}

// The probe reads line 7 of every file of the shared table as KORVA reads it.
class ProbeParamsFile : public ::testing::TestWithParam<params_cases::Case> {};

// Each file gets its own path, named after its case. lines[6] is the seventh line the table
// expects KORVA to read.
TEST_P(ProbeParamsFile, ReadsLineSevenAsKorvaDoes) {
  const std::string path = ::testing::TempDir() + "probe_params_" + GetParam().name;
  std::ofstream(path, std::ios::binary) << GetParam().file;
  const std::optional<std::string> line = read_compression_line(path);
  std::remove(path.c_str());
  EXPECT_EQ(line, GetParam().lines[6]);
}

INSTANTIATE_TEST_SUITE_P(LineEnds, ProbeParamsFile, ::testing::ValuesIn(params_cases::cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace probe
