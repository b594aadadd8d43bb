// The command-line grammar of korva-dispatch: both spellings of a value, help
// after any command, and the two lines and exit code 2 of a usage error.
#include <gtest/gtest.h>

#include "tests/support/dispatch_site.h"

namespace {

using namespace dispatch_test;

struct Case {
  const char* name;
  std::vector<std::string> args;  // after "--db sqlite:..." for a command, through Site::cli
  int exit_code;
  std::string out;  // the start of standard output
  std::string err;  // the whole standard error
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Callers pass the command with its leading space, so "" yields the top-level hint "Try
// 'korva-dispatch --help'"; for example usage_error(" cancel", "unknown option '--force'") gives
// "korva-dispatch: unknown option '--force'\nTry 'korva-dispatch cancel --help' for more
// information.\n".
std::string usage_error(const std::string& command, const std::string& reason) {
  return "korva-dispatch: " + reason + "\nTry 'korva-dispatch" + command +
         " --help' for more information.\n";
}

// The same submit prints "{\"id\":1}" with --json and a bare "1" without it; after "--", "-1" is
// an operand and is rejected as an alert ID, not read as an option; -h wins over a later unknown
// --junk; an unknown option is named without its "=3".
const Case kCases[] = {
    {"ValueAfterSpace",
     {"submit", "--call", "1", "--message", "msg", "--json"},
     0,
     "{\"id\":1}\n",
     ""},
    {"ValueAfterEquals", {"submit", "--call=1", "--message=msg", "--rounds=2"}, 0, "1\n", ""},
    {"OperandAfterDashes",
     {"status", "--", "-1"},
     2,
     "",
     usage_error(" status", "not an alert ID: '-1'")},
    {"HelpAfterCommand", {"serve", "--help"}, 0, "usage: korva-dispatch serve", ""},
    {"ShortHelpAmongWords", {"status", "7", "-h", "--junk"}, 0, "usage: korva-dispatch status", ""},
    {"UnknownOption",
     {"cancel", "1", "--force"},
     2,
     "",
     usage_error(" cancel", "unknown option '--force'")},
    {"UnknownOptionWithValue",
     {"status", "--limit=3"},
     2,
     "",
     usage_error(" status", "unknown option '--limit'")},
    {"MissingValue",
     {"submit", "--message", "msg", "--call"},
     2,
     "",
     usage_error(" submit", "option '--call' needs a value")},
    {"FlagGivenAValue",
     {"status", "--json=false"},
     2,
     "",
     usage_error(" status", "option '--json' takes no value")},
    {"CommandCheck",
     {"submit", "--message", "msg"},
     2,
     "",
     usage_error(" submit", "give at least one --call NUMBER")},
    {"UnknownCommand",
     {"launch"},
     2,
     "",
     usage_error("", "unknown command 'launch' (submit, serve, status, cancel, init, check-config)")},
};

class Grammar : public testing::TestWithParam<Case> {};

// The fixture is a fresh Site for each case, so no case sees another's database or files.
TEST_P(Grammar, OneGrammarForEveryCommand) {
  const Case& c = GetParam();
  Site site;
  // The submit cases name this file as --message msg.
  write_file(site.dir().at("msg"), "m");
  const Finished f = site.cli(c.args);
  EXPECT_EQ(f.exit_code, c.exit_code) << f.err;
  // Only a prefix of stdout is compared: an expected out of "" compares substr(0, 0), so the error
  // cases leave stdout unchecked.
  EXPECT_EQ(f.out.substr(0, c.out.size()), c.out) << f.out;
  EXPECT_EQ(f.err, c.err);
}

// The test names come from Case::name, so each name must be a valid gtest identifier (letters,
// digits, underscore).
INSTANTIATE_TEST_SUITE_P(Table, Grammar, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
