/*
 * Tests the probe's command line. parse_options turns a list of words into ParsedOptions, which
 * holds either options or an error text worded like the other tools'. usage_error_text then wraps
 * an error in the program's two-line usage message.
 */
#include "korva-probe/probe_options.h"

#include <gtest/gtest.h>

namespace probe {
namespace {

TEST(ProbeOptions, ReadsTheCommandLine) {
  // Options may come before or after the device.
  const ParsedOptions p = parse_options({"--json", "COM7", "--speed", "38400", "--params", "p"});
  ASSERT_TRUE(p.options) << p.error;
  EXPECT_EQ(p.options->device, "COM7");
  EXPECT_EQ(p.options->baud, 38400);
  EXPECT_EQ(p.options->params, "p");
  EXPECT_TRUE(p.options->json);

  const ParsedOptions d = parse_options({"ttyUSB0"});
  ASSERT_TRUE(d.options);
  // When no option is given, the baud is 115200, params is unset and json is off.
  EXPECT_EQ(d.options->baud, 115200) << "the probe runs at 115200 unless told";
  EXPECT_FALSE(d.options->params);
  EXPECT_FALSE(d.options->json);
}

TEST(ProbeOptions, ValuesAfterASpaceOrAnEqualsSign) {
  // "--params=" gives an empty value, and "--" ends option parsing so "-dev" is taken as the
  // device.
  const ParsedOptions p = parse_options({"--speed=19200", "--params=", "--", "-dev"});
  ASSERT_TRUE(p.options) << p.error;
  EXPECT_EQ(p.options->baud, 19200);
  EXPECT_EQ(p.options->params, "") << "an empty value is a value, not a call for the next word";
  EXPECT_EQ(p.options->device, "-dev") << "after -- a word is the device";
  // --help and --version win even when an unknown option comes before or after them.
  EXPECT_TRUE(parse_options({"COM7", "--junk", "--help"}).options->help);
  EXPECT_TRUE(parse_options({"COM7", "-h"}).options->help);
  EXPECT_TRUE(parse_options({"--version", "--junk"}).options->version);
}

// The same reasons, in the same words, as korva-voice and korva-dispatch give.
TEST(ProbeOptions, RefusesWhatItDoesNotKnow) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Only 19200, 38400 and 115200 are accepted as speeds, and a value with trailing characters is
  // refused whole.
  const Case cases[] = {
      {{}, "no device given"},
      {{""}, "no device given"},
      {{"COM7", "--speed", "9600"}, "unknown --speed 9600 (19200, 38400 or 115200)"},
      {{"COM7", "--speed=115200x"}, "unknown --speed 115200x (19200, 38400 or 115200)"},
      {{"COM7", "--speed"}, "option '--speed' needs a value"},
      {{"COM7", "--params"}, "option '--params' needs a value"},
      {{"COM7", "--verbose"}, "unknown option '--verbose'"},
      {{"COM7", "--verbose=2"}, "unknown option '--verbose'"},
      {{"-x", "COM7"}, "unknown option '-x'"},
      {{"COM7", "--json=yes"}, "option '--json' takes no value"},
      {{"COM7", "COM8"}, "unexpected argument 'COM8'"},
  };
  for (const Case& c : cases) {
    const ParsedOptions p = parse_options(c.args);
    // Every refusal leaves the options empty and sets an error text.
    EXPECT_FALSE(p.options) << c.error;
    EXPECT_EQ(p.error, c.error);
  }
  // --help is accepted even when no device is given.
  EXPECT_TRUE(parse_options({"--help"}).options->help);
  EXPECT_EQ(usage_error_text("no device given"),
            "korva-probe: no device given\nTry 'korva-probe --help' for more information.\n");
}

}  // namespace
}  // namespace probe
