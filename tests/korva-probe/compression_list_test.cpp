/*
 * Tests how the probe reads the compression lists modems send back and how it judges the coding of
 * each entry. parse_compressions turns answer lines into Compression entries, filling in rates
 * from a fallback list when a line gives none. parse_number_list reads rate lists, and coding_of
 * maps a compression's name and bit count to a coding word, or to an empty string when it does not
 * know it.
 */
#include "korva-probe/compression_list.h"

#include <gtest/gtest.h>

namespace probe {
namespace {

// One parse case: the answer lines, the fallback rates, and the compressions expected in order.
struct ListCase {
  const char* what;
  std::vector<std::string> lines;
  std::vector<int> fallback;
  std::vector<Compression> expected;
};

TEST(ParseCompressions, ReadsTheFormsModemsAnswerWith) {
  // In "a range of rates", the range 7200-11025 expands to the four values 7200, 8000, 9600 and
  // 11025, not to every integer between them.
  const std::vector<ListCase> cases = {
      {"standard form",
       {"128,\"8-BIT LINEAR\",8,0,(7200,8000,11025),(0),(0)", "131,\"ULAW\",8,0,(8000),(0),(0)"},
       {},
       {{128, "8-BIT LINEAR", 8, {7200, 8000, 11025}}, {131, "ULAW", 8, {8000}}}},
      {"a range of rates",
       {"1,\"UNSIGNED PCM\",8,0,(7200-11025),(0),(0)"},
       {},
       {{1, "UNSIGNED PCM", 8, {7200, 8000, 9600, 11025}}}},
      {"name only: bits from the name, rates from the fallback",
       {"130,\"8-BIT ALAW\"", "140,\"ADPCM\""},
       {7200, 8000},
       {{130, "8-BIT ALAW", 8, {7200, 8000}}, {140, "ADPCM", std::nullopt, {7200, 8000}}}},
      {"bare numbers",
       {"1,129,130"},
       {8000},
       {{1, "", std::nullopt, {8000}},
        {129, "", std::nullopt, {8000}},
        {130, "", std::nullopt, {8000}}}},
      {"a comma inside the name", {"5,\"A,LAW\",8,0,(8000)"}, {}, {{5, "A,LAW", 8, {8000}}}},
      {"lines that name no compression", {"", "OK?", "x,\"NAME\",8", "+VSM: 1"}, {}, {}},
  };
  // The counts must match first, then the number, name, bits and rates are compared entry by
  // entry.
  for (const ListCase& c : cases) {
    const std::vector<Compression> got = parse_compressions(c.lines, c.fallback);
    ASSERT_EQ(got.size(), c.expected.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].number, c.expected[i].number) << c.what;
      EXPECT_EQ(got[i].name, c.expected[i].name) << c.what;
      EXPECT_EQ(got[i].bits, c.expected[i].bits) << c.what;
      EXPECT_EQ(got[i].rates, c.expected[i].rates) << c.what;
    }
  }
}

TEST(ParseNumberList, TakesListsParenthesesAndRanges) {
  EXPECT_EQ(parse_number_list({"7200,8000,11025"}), (std::vector<int>{7200, 8000, 11025}));
  EXPECT_EQ(parse_number_list({"(2,4,8)"}), (std::vector<int>{2, 4, 8}));
  // A range in parentheses and a later plain value are merged without repeating 8000.
  EXPECT_EQ(parse_number_list({"(7200-8000)", "8000"}), (std::vector<int>{7200, 8000}));
  EXPECT_TRUE(parse_number_list({}).empty());
}

TEST(CodingOf, JudgesTheModemsOwnNames) {
  struct Case {
    std::string name;
    std::optional<int> bits;
    std::string coding;
  };
  // The coding follows both name and bits. "LINEAR" with 16 bits is s16le but with no bits is
  // unknown, and lowercase names are read like uppercase.
  const std::vector<Case> cases = {
      {"8-BIT LINEAR", 8, "u8"},
      {"UNSIGNED PCM", 8, "u8"},
      {"SIGNED PCM", 8, "s8"},
      {"LINEAR", 16, "s16le"},
      {"16-BIT LINEAR", 16, "s16le"},
      {"ULAW", 8, "ulaw"},
      {"8-BIT ULAW", 8, "ulaw"},
      {"ALAW", 8, "alaw"},
      {"IMA ADPCM", 4, ""},
      {"ADPCM", 2, ""},
      {"PCM", 8, ""},
      {"", std::nullopt, ""},
      {"8-bit linear", 8, "u8"},
      {"LINEAR", std::nullopt, ""},
  };
  // The number and the empty rate list are fixed, so only the name and the bits decide the result.
  for (const Case& c : cases) EXPECT_EQ(coding_of({1, c.name, c.bits, {}}), c.coding) << c.name;
}

}  // namespace
}  // namespace probe
