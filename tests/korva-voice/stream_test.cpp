// Shielding, unshielding and the names of events.
#include <gtest/gtest.h>

#include "korva-voice/voice_stream.h"

namespace kv {
namespace {

// All 256 byte values, followed by a run of DLE pairs, DLE ETX and DLE SUB, must come back
// unchanged after shielding and unshielding.
TEST(Shielding, EveryByteValueSurvivesShieldingAndUnshielding) {
  std::vector<uint8_t> data;
  for (int b = 0; b < 256; ++b) data.push_back(static_cast<uint8_t>(b));
  // Runs that trip a careless parser: DLE pairs, DLE before ETX and SUB.
  for (uint8_t b : {0x10, 0x10, 0x10, 0x03, 0x10, 0x1a, 0x10}) data.push_back(b);
  const std::vector<uint8_t> file = shield(data);
  EXPECT_EQ(file.size(), data.size() + 6 + 2);  // six 0x10 doubled, then DLE ETX
  EXPECT_EQ(file[file.size() - 2], 0x10);
  EXPECT_EQ(file.back(), 0x03);
  const Unshielded u = unshield(file);
  EXPECT_TRUE(u.terminated);
  // consumed equals the file size, so unshield read up to and including the final DLE ETX.
  EXPECT_EQ(u.consumed, file.size());
  EXPECT_TRUE(u.events.empty());
  EXPECT_EQ(u.data, data);
}

struct UnshieldCase {
  const char* name;
  std::vector<uint8_t> stream;
  std::vector<uint8_t> data;
  std::vector<StreamEvent> events;
  bool terminated;
  // Set when the stream ends on a DLE whose second byte has not arrived.
  bool dangling;
};

class Unshield : public ::testing::TestWithParam<UnshieldCase> {};

TEST_P(Unshield, ReadsPairsInOrder) {
  const UnshieldCase& c = GetParam();
  const Unshielded u = unshield(c.stream);
  EXPECT_EQ(u.data, c.data);
  ASSERT_EQ(u.events.size(), c.events.size());
  for (size_t i = 0; i < c.events.size(); ++i) {
    // data_offset is the number of data bytes already output when the event came, so several
    // events can share one offset.
    EXPECT_EQ(u.events[i].data_offset, c.events[i].data_offset);
    EXPECT_EQ(u.events[i].code, c.events[i].code);
  }
  EXPECT_EQ(u.terminated, c.terminated);
  EXPECT_EQ(u.dangling_dle, c.dangling);
}

// DLE SUB gives two data 0x10s; the first DLE ETX ends the data and the rest is ignored; DLE DLE
// before 0x03 yields data 0x10 0x03, not an end; empty input is neither terminated nor dangling.
INSTANTIATE_TEST_SUITE_P(
    Cases, Unshield,
    ::testing::Values(
        UnshieldCase{
            "sub_is_two_dle", {0x41, 0x10, 0x1a, 0x42}, {0x41, 0x10, 0x10, 0x42}, {}, false, false},
        UnshieldCase{
            "first_etx_ends", {0x41, 0x10, 0x03, 0x42, 0x10, 0x03}, {0x41}, {}, true, false},
        UnshieldCase{
            "dle_dle_etx_is_data", {0x10, 0x10, 0x03, 0x10, 0x03}, {0x10, 0x03}, {}, true, false},
        UnshieldCase{"events_are_not_audio",
                     {0x41, 0x10, '5', 0x42, 0x10, 'a', 0x10, 's'},
                     {0x41, 0x42},
                     {{1, '5'}, {2, 'a'}, {2, 's'}},
                     false,
                     false},
        UnshieldCase{"dangling_dle", {0x41, 0x10}, {0x41}, {}, false, true},
        UnshieldCase{"empty", {}, {}, {}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Events, NamesAndLines) {
  const std::pair<uint8_t, const char*> names[] = {
      {'5', "key 5"},       {'*', "key *"},       {'#', "key #"},     {'D', "key D"},
      {'s', "silence"},     {'q', "quiet"},       {'b', "busy"},      {'d', "dial tone"},
      {'a', "end of data"}, {'c', "fax calling"}, {'R', "ring"},      {'/', "key start"},
      {'~', "key end"},     {'o', "overrun"},     {0xfe, "code 0xfe"}};
  // A code with no name comes out as "code" followed by its value in hex.
  for (const auto& [code, name] : names) EXPECT_EQ(event_name(code), name) << code;
  // The seconds are written with three decimals, followed by two spaces and the event name.
  EXPECT_EQ(event_line(12.35, '5'), "12.350 s  key 5");
  EXPECT_EQ(event_line(31.0, 's'), "31.000 s  silence");
  // Whole samples before the event: a 16-bit event between the bytes of a sample.
  EXPECT_DOUBLE_EQ(event_seconds({8001, '1'}, 2, 4000), 1.0);
}

}  // namespace
}  // namespace kv
