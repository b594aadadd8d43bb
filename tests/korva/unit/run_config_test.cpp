/*
 * Checks how a run's settings are built: decode_argument_string fills a RunConfig from the
 * argument string by position, build_device_paths derives the file names from the decoded device,
 * read_params_line and read_params_file split params text into lines, parse_leading_int turns text
 * into a clamped number, and apply_params_lines maps the eleven lines onto config fields. The
 * tests that touch files run inside a WorkingDir and write their own params_COM7.
 */
#include "korva/core/run_config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/params_file_cases.h"
#include "tests/support/temp_dir.h"

using namespace korva;

namespace {

using testkit::WorkingDir;

// Wraps the text in a read-only memory stream so read_params_line reads it as it would a file,
// then takes count lines. Reads past the end of the text are kept as well, and the cases expect
// them to be empty.
std::vector<std::string> lines_of(const std::string& text, int count = 11) {
  std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(read_params_line(f));
  std::fclose(f);
  return out;
}

// Each position means something different. The first character turns tracing on. The second is the
// speed index. The third turns local mode on for any digit but 0. The fourth is the dial modifier,
// with N meaning none. The fifth is skipped whatever it is, and everything after it is the device,
// which may be empty. So 011P-7 gives speed 1, local mode with zero ringback, modifier P and
// device 7.
TEST(ArgumentString, DecodesEveryPosition) {
  struct Case {
    std::string arg;
    bool trace;
    int speed;
    bool local, zero_ringback;
    std::string modifier, device;
    char codes;
  } cases[] = {
      {"020N-COM1", false, 2, false, false, "", "COM1", 'b'},
      {"120T-COM1", true, 2, false, false, "T", "COM1", 'b'},
      {"120TxCOM1", true, 2, false, false, "T", "COM1", 'b'},
      {"011P-7", false, 1, true, true, "P", "7", 'Z'},
      {"075N-", false, 7, true, false, "", "", 'b'},
      // Only the digit 1 echoes; only a local digit 1 zeroes the ringback.
      {"222N-COM1", false, 2, true, false, "", "COM1", 'b'},
  };
  for (const Case& c : cases) {
    RunConfig cfg;
    decode_argument_string(c.arg, cfg);
    EXPECT_EQ(cfg.trace, c.trace) << c.arg;
    EXPECT_EQ(cfg.speed_index, c.speed) << c.arg;
    EXPECT_EQ(cfg.local_mode, c.local) << c.arg;
    EXPECT_EQ(cfg.zero_ringback, c.zero_ringback) << c.arg;
    EXPECT_EQ(cfg.dial_modifier, c.modifier) << c.arg;
    EXPECT_EQ(cfg.device_name, c.device) << c.arg;
    EXPECT_EQ(cfg.disconnect_codes[0], c.codes) << c.arg;
    // The second code depends on the first: d after the ordinary b, and Z again when zero ringback
    // has made the first one Z.
    EXPECT_EQ(cfg.disconnect_codes[1], c.codes == 'b' ? 'd' : 'Z') << c.arg;
    // decode_argument_string sets the params path itself, before build_device_paths has run.
    EXPECT_EQ(cfg.params_path, "params_" + c.device);
  }
}

// All four names use the device exactly as decoded, so 1 gives params_1 and korvin_1 with no COM
// prefix.
TEST(ArgumentString, FileNamesKeepTheDecodedDevice) {
  RunConfig cfg;
  decode_argument_string("020N-1", cfg);
  build_device_paths(cfg);
  EXPECT_EQ(cfg.params_path, "params_1");
  EXPECT_EQ(cfg.exchange_path, "korvin_1");
  EXPECT_EQ(cfg.completion_path, "korvin2_1");
  EXPECT_EQ(cfg.code_path, "code_1");
}

// The cases show that each read drops the last byte it took, whether or not that byte is a
// newline, and also drops a trailing CR. TONE=YES at the end of the file loses its S. A NUL ends
// the line, so ab becomes a. A 100-character line comes back as 78 characters and then 21.
TEST(ParamsLines, ReadLineByLine) {
  const std::string long_line(100, 'A');
  struct Case {
    std::string text;
    std::vector<std::string> expected;  // first lines
  } cases[] = {
      {"12\nabc\n", {"12", "abc", ""}},
      {"12\r\nabc\r\n", {"12", "abc", ""}},
      {"TONE=YES", {"TONE=YE", ""}},
      {long_line + "\nB\n", {std::string(78, 'A'), std::string(21, 'A'), "B"}},
      {"\n\nx\n", {"", "", "x"}},
      {std::string("ab\0cd\n", 6) + "z\n", {"a", "z"}},
      {"", {"", ""}},
  };
  for (const Case& c : cases) {
    const auto lines = lines_of(c.text);
    // Only the leading expected lines are compared; the remaining reads out of the eleven are not
    // checked.
    for (size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_EQ(lines[i], c.expected[i]) << "line " << i + 1 << " of case " << c.text.substr(0, 20);
  }
}

// Leading spaces and one sign are accepted, and reading stops at the first non-digit. Text with no
// digits gives 0. Values beyond the int range stop at its limits instead of wrapping.
TEST(ParamsLines, NumbersClampInsteadOfOverflowing) {
  struct Case {
    std::string text;
    int value;
  } cases[] = {{"42", 42},
               {"  -7x", -7},
               {"+3", 3},
               {"abc", 0},
               {"", 0},
               {"99999999999999", 2147483647},
               {"-99999999999", -2147483647 - 1},
               {"2147483647", 2147483647}};
  for (const Case& c : cases) EXPECT_EQ(parse_leading_int(c.text), c.value) << c.text;
}

// The third line enables verification only when it starts with upper-case YES, and the rest of
// that line becomes the prompt prefix. The fourth line's number plus one is the play budget, held
// at the int limit, so 0 gives 1 and -1 gives 0. An empty list leaves the defaults shown in the
// last case.
TEST(ParamsLines, FieldsFromTheElevenLines) {
  struct Case {
    std::vector<std::string> lines;
    bool verify;
    std::string prefix;
    int budget;
    bool no_star, code_required, entry_messages, tone;
  } cases[] = {
      {{"30", "1", "YES/prompts/", "0", "", "NO_STAR=YES", "STANDARD", "NOCODE*", "", "-IF=YES",
        "TONE=YES"},
       true,
       "/prompts/",
       1,
       true,
       false,
       true,
       true},
      {{"30", "1", "yes", "-1", "", "NO_STAR=YES ", "x", "NOCODE", "", "-IF=NO", "TONE=NO"},
       false,
       "",
       0,
       false,
       true,
       false,
       false},
      {{"30", "1", "YES", "2147483647"}, true, "", 2147483647, false, true, false, false},
      {{}, false, "", 1, false, true, false, false},
  };
  for (const Case& c : cases) {
    RunConfig cfg;
    apply_params_lines(c.lines, cfg);
    EXPECT_EQ(cfg.verify_enabled, c.verify);
    EXPECT_EQ(cfg.prompt_prefix, c.prefix);
    EXPECT_EQ(cfg.play_budget, c.budget);
    EXPECT_EQ(cfg.no_star, c.no_star);
    EXPECT_EQ(cfg.code_required, c.code_required);
    EXPECT_EQ(cfg.entry_messages, c.entry_messages);
    EXPECT_EQ(cfg.tone_option, c.tone);
  }
}

}  // namespace

// Files as a Windows program writes them read as they read on Windows.
class ParamsFile : public ::testing::TestWithParam<params_cases::Case> {};

TEST_P(ParamsFile, ReadsTheLinesWindowsReads) {
  WorkingDir dir;
  WorkingDir::write("params_COM7", GetParam().file);
  const auto lines = read_params_file("params_COM7");
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(LineEnds, ParamsFile, ::testing::ValuesIn(params_cases::cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The fields read from the sixth to the eighth lines come out right, which shows that a
// 78-character line ending in CR LF moved none of the later lines.
TEST(ParamsFile, A78CharacterLineWithCrLfLeavesTheLaterLinesInPlace) {
  WorkingDir dir;
  WorkingDir::write("params_COM7", params_cases::file_with_line5(std::string(78, 'x'), "\r\n"));
  RunConfig cfg;
  apply_params_lines(*read_params_file("params_COM7"), cfg);
  EXPECT_TRUE(cfg.no_star);
  EXPECT_EQ(cfg.compression, "131");
  EXPECT_FALSE(cfg.code_required);
}

TEST(ParamsFile, AMissingFileReadsAsNothing) {
  WorkingDir dir;
  EXPECT_FALSE(read_params_file("params_COM7"));
}
