/*
 * Checks the AT line parser from three sides. split_commands turns a command body into AtCommand
 * records, and show() prints them as one compact string so that whole lines compare in a single
 * table. The same call must return false for malformed bodies. find_at_prefix must find where "AT"
 * starts in a received buffer.
 */
#include "vmodem/at_command.h"

#include <gtest/gtest.h>

namespace vmodem {
namespace {

// Commands written as prefix name=value, joined by '|', for compact tables.
std::string show(const std::vector<AtCommand>& cmds) {
  std::string s;
  for (const auto& c : cmds) {
    if (!s.empty()) s += "|";
    // A command with no prefix adds only its name, so "E1" shows as "E=1" while "+VLS=0" keeps its
    // "+".
    if (c.prefix) s += c.prefix;
    s += c.name;
    // A query shows as a trailing "?", which is why "+FCLASS?" and "+FCLASS=?" in the table below
    // print the same.
    if (c.query) s += "?";
    if (!c.value.empty()) s += "=" + c.value;
  }
  return s;
}

TEST(SplitCommands, LinesOfBothFamilies) {
  const struct {
    const char* body;
    const char* want;
  } cases[] = {
      {"Z", "Z"},
      {" E1 H0 L0", "E=1|H=0|L=0"},
      {"I3", "I=3"},
      {" X3", "X=3"},
      {" +FCLASS=8", "+FCLASS=8"},
      {" +VLS=0 ;+VGT=50 ;+VRA=50 ;+VRN=100", "+VLS=0|+VGT=50|+VRA=50|+VRN=100"},
      {"+fclass=8;+VIP;+VLS=1;+vsd=128,0", "+FCLASS=8|+VIP|+VLS=1|+VSD=128,0"},
      {" +VLS=6 ;+VSD=128,35 ;+VIT=20", "+VLS=6|+VSD=128,35|+VIT=20"},
      {" #VLS=0 #VRA=70 #VRN=120", "#VLS=0|#VRA=70|#VRN=120"},
      {" #VSD=1 #VSP=15 #VSS=2", "#VSD=1|#VSP=15|#VSS=2"},
      {" +VTS=[1060,,120]", "+VTS=[1060,,120]"},
      {" #VTS=[880,0,10]", "#VTS=[880,0,10]"},
      {"+FCLASS?", "+FCLASS?"},
      {"+FCLASS=?", "+FCLASS?"},
      {"S0=1&F", "S=0=1|&F"},
      // The dial string keeps everything, blanks and command letters included.
      {"DT0123 456;", "D=T0123 456;"},
      {"D", "D"},
      {" L2", "L=2"},
  };
  for (const auto& c : cases) {
    std::vector<AtCommand> cmds;
    EXPECT_TRUE(split_commands(c.body, cmds)) << c.body;
    EXPECT_EQ(show(cmds), c.want) << c.body;
  }
}

TEST(SplitCommands, MalformedLines) {
  // Each body must make split_commands return false: a bare prefix, a prefix with no name, "&"
  // alone or with a digit, control bytes, and a leading digit.
  for (const char* body : {"+", "#=8", "&", "&1", "\x10\x03", "1"}) {
    std::vector<AtCommand> cmds;
    EXPECT_FALSE(split_commands(body, cmds)) << body;
  }
}

TEST(FindAtPrefix, AnyCaseAfterJunk) {
  EXPECT_EQ(find_at_prefix("ATZ\r"), 0u);
  EXPECT_EQ(find_at_prefix("at+fclass=8\r"), 0u);
  // Bytes before "AT" are skipped, so the result 2 is the index just past the two leading bytes.
  EXPECT_EQ(find_at_prefix("\x10\x03"
                           "AT H0\r"),
            2u);
  // An "A" with no "T" and a bare CR both give npos.
  EXPECT_EQ(find_at_prefix("A\r"), std::string::npos);
  EXPECT_EQ(find_at_prefix("\r"), std::string::npos);
}

}  // namespace
}  // namespace vmodem
