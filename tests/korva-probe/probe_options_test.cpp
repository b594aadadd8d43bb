#include "korva-probe/probe_options.h"

#include <gtest/gtest.h>

namespace probe {
namespace {

TEST(ProbeOptions, ReadsTheCommandLine) {
  const ParsedOptions p = parse_options({"--json", "COM7", "--speed", "38400", "--params", "p"});
  ASSERT_TRUE(p.options) << p.error;
  EXPECT_EQ(p.options->device, "COM7");
  EXPECT_EQ(p.options->baud, 38400);
  EXPECT_EQ(p.options->params, "p");
  EXPECT_TRUE(p.options->json);

  const ParsedOptions d = parse_options({"ttyUSB0"});
  ASSERT_TRUE(d.options);
  EXPECT_EQ(d.options->baud, 115200) << "the probe runs at 115200 unless told";
  EXPECT_FALSE(d.options->params);
  EXPECT_FALSE(d.options->json);
}

TEST(ProbeOptions, RefusesWhatItDoesNotKnow) {
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"COM7", "--speed", "9600"},
      {"COM7", "--speed", "115200x"},
      {"COM7", "--speed"},
      {"COM7", "--params"},
      {"COM7", "--verbose"},
      {"COM7", "COM8"},
      {""},
  };
  for (const auto& args : bad) {
    const ParsedOptions p = parse_options(args);
    EXPECT_FALSE(p.options) << (args.empty() ? "no arguments" : args.back());
    EXPECT_FALSE(p.error.empty());
  }
  EXPECT_TRUE(parse_options({"--help"}).options->help);
}

}  // namespace
}  // namespace probe
