// --help, -h and --version of korva and meldrax (and of the programs beside them): answered on
// standard output with exit code 0 before any file is read or touched, and only when the option is
// the whole first argument; every other command line runs as before.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/korva_harness.h"

namespace {

struct Case {
  const char* name;
  std::string program;
  std::vector<std::string> args;
  int exit_code;
  std::string out;  // the whole standard output, or its start when `out_is_start`
  bool out_is_start;
  std::string err;
  bool files_untouched;  // the working directory holds exactly what it held before
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Files that an old reading of "--help" or "--version" as an argument string
// (device "p" or "sion") would use, and a prompt file meldrax would convert.
const std::vector<std::string> kFixture = {"params_p", "params_sion", "zero"};
const std::string kMulaw("\xFF\x00", 2);

void write_fixture(const e2e::Workdir& dir) {
  dir.write("params_p", e2e::Params{}.text());
  dir.write("params_sion", e2e::Params{}.text());
  dir.write("zero", kMulaw);
}

const std::string kMeldraxBanner = "\r\n\n---  MELDRAX  V:1 UPDATE=030707   ---\n\n\r";

const std::string kNoParamsPx = "****  Cannot open params file params_px  ****\n\r";
const std::string kNoParamsCom7 = "****  Cannot open params file params_COM7  ****\n\r";
const std::string kRefused =
    "usage: korva <trace><speed><local><dial modifier><separator><device> [number|SPEAKER]\n";

const Case kCases[] = {
    {"KorvaHelp", KORVA_BIN, {"--help"}, 0, "Usage: korva ", true, "", true},
    {"KorvaShortHelp", KORVA_BIN, {"-h", "0123"}, 0, "Usage: korva ", true, "", true},
    {"KorvaVersion", KORVA_BIN, {"--version"}, 0, "korva 1.0.0\n", false, "", true},
    {"MeldraxHelp", MELDRAX_BIN, {"--help"}, 0, "Usage: meldrax\n", true, "", true},
    {"MeldraxShortHelp", MELDRAX_BIN, {"-h"}, 0, "Usage: meldrax\n", true, "", true},
    {"MeldraxVersion", MELDRAX_BIN, {"--version", "x"}, 0, "meldrax 1.0.0\n", false, "", true},
    // Not a request: an argument string, a second argument, another spelling.
    {"KorvaLongerWord", KORVA_BIN, {"--helpx"}, 0, "", false, kNoParamsPx, true},
    {"KorvaLaterArgument", KORVA_BIN, {"020N-COM7", "-h"}, 0, "", false, kNoParamsCom7, true},
    {"KorvaCapitalH", KORVA_BIN, {"-H"}, 2, "", false, kRefused, true},
    {"MeldraxOtherArgument", MELDRAX_BIN, {"--versions"}, 0, kMeldraxBanner, true, "", false},
#ifdef KORVA_VOICE_BIN
    {"VoiceHelp", KORVA_VOICE_BIN, {"--help"}, 0, "usage: korva-voice ", true, "", true},
    {"VoiceVersion", KORVA_VOICE_BIN, {"--version"}, 0, "korva-voice 1.0.0\n", false, "", true},
#endif
#ifdef KORVA_PROBE_BIN
    {"ProbeHelp", KORVA_PROBE_BIN, {"--help"}, 0, "usage: korva-probe ", true, "", true},
    {"ProbeVersion", KORVA_PROBE_BIN, {"--version"}, 0, "korva-probe 1.0.0\n", false, "", true},
#endif
#ifdef KORVA_DISPATCH_BIN
    {"DispatchHelp", KORVA_DISPATCH_BIN, {"--help"}, 0, "usage: korva-dispatch ", true, "", true},
    {"DispatchVersion",
     KORVA_DISPATCH_BIN,
     {"--version"},
     0,
     "korva-dispatch 1.0.0\n",
     false,
     "",
     true},
#endif
};

class HelpVersion : public testing::TestWithParam<Case> {};

TEST_P(HelpVersion, AnswersOnlyTheWholeFirstArgument) {
  const Case& c = GetParam();
  e2e::Workdir dir;
  write_fixture(dir);
  e2e::RunOptions options;
  options.timeout_s = 30;
  const e2e::RunResult r = e2e::run_program(c.program, c.args, dir.path(), options);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, c.exit_code);
  if (c.out_is_start) {
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << r.out;
  } else {
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(dir.list(), kFixture);
  EXPECT_EQ(dir.read("params_p"), e2e::Params{}.text());
  EXPECT_EQ(dir.read("zero") == kMulaw, c.files_untouched);
}

INSTANTIATE_TEST_SUITE_P(Programs, HelpVersion, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// The usage names every part of the command line and ends with a line end.
TEST(HelpVersion, UsageIsComplete) {
  e2e::Workdir dir;
  const e2e::RunResult korva = e2e::run_program(KORVA_BIN, {"--help"}, dir.path());
  for (const char* part :
       {"NUMBER", "SPEAKER", "params_DEVICE", "korvin_DEVICE", "korvin2_DEVICE", "98", "korva(1)"})
    EXPECT_NE(korva.out.find(part), std::string::npos) << part;
  EXPECT_EQ(korva.out.back(), '\n');
  const e2e::RunResult meldrax = e2e::run_program(MELDRAX_BIN, {"-h"}, dir.path());
  for (const char* part : {"mu-law", "security", "meldrax(1)"})
    EXPECT_NE(meldrax.out.find(part), std::string::npos) << part;
  EXPECT_EQ(meldrax.out.back(), '\n');
  EXPECT_TRUE(dir.list().empty());
}

}  // namespace
