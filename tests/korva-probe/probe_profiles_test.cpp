// The probe against each kind of modem the virtual modem plays, then KORVA
// with the settings the probe advised.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/korva_harness.h"

namespace {

using nlohmann::json;

struct ProfileCase {
  const char* label;
  std::string script;  // the modem's script: its profile, maybe more
  int exit_code;
  std::vector<std::string> families;
  std::vector<int> plus_numbers, hash_numbers;
  std::string speed_digit, compression;  // the advice; "" none
  std::string problem;                   // in the one problem with "STANDARD" on line 7
  std::string last_line;                 // the text report's last line
};

// Names the case in test listings.
void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.label; }

std::string label_of(const ::testing::TestParamInfo<ProfileCase>& info) { return info.param.label; }

std::vector<int> numbers_of(const json& list) {
  std::vector<int> out;
  for (const json& c : list) out.push_back(c.at("number").get<int>());
  return out;
}

std::string last_line(const std::string& text) {
  const size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  const size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start + 1));
}

// The far end presses 1, 2 and star after the message, while KORVA collects keys.
const std::string kFarEnd =
    "event.1.when = command VTS\nevent.1.delay_ms = 2500\nevent.1.do = keys 12*\n"
    "event.1.gap_ms = 200\n";

const std::string kCanRun = "The modem can run KORVA once the problems above are mended.";

const ProfileCase kCases[] = {
    {"default",
     "",
     0,
     {"+", "#"},
     {128, 130, 131},
     {128, 130, 131},
     "2",
     "128,8000",
     "becomes 131 in the \"+\" family, which is \"8-BIT ULAW\"",
     kCanRun},
    {"hash_legacy",
     "profile = hash-legacy\n",
     0,
     {"+", "#"},
     {1, 129, 130, 140, 141},
     {1, 129, 130, 140, 141},
     "2",
     "1,8000",
     "which this modem does not list",
     kCanRun},
    {"hash_legacy_hash_only",
     "profile = hash-legacy\nfamily = #\n",
     0,
     {"#"},
     {},
     {1, 129, 130, 140, 141},
     "0",
     "1,8000",
     "sends no compression command",
     kCanRun},
    {"host_pcm",
     "profile = host-pcm\n",
     0,
     {"+"},
     {1, 128, 129, 130, 131, 132, 133},
     {},
     "2",
     "128,8000",
     "which is \"ULAW\", 8-bit (ulaw)",
     kCanRun},
    {"vendor_linear",
     "profile = vendor-linear\n",
     0,
     {"+"},
     {128, 129, 130, 131, 132},
     {},
     "2",
     "128,8000",
     "which is \"8-BIT ULAW\", 8-bit (ulaw)",
     kCanRun},
    {"data_only",
     "profile = data-only\n",
     1,
     {},
     {},
     {},
     "",
     "",
     "",
     "The modem takes neither AT+FCLASS=8 nor AT#CLS=8: it is a data-only modem, and KORVA "
     "needs a voice modem."},
};

class ProbeProfile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ProbeProfile, FindingsAdviceAndAKorvaCallWithTheAdvice) {
  const ProfileCase& c = GetParam();
  e2e::Rig rig;
  ASSERT_TRUE(rig.start_modem(c.script + kFarEnd));
  rig.write_params();  // line 7 "STANDARD", as a fresh set-up has it

  const e2e::RunResult j = e2e::run_program(PROBE_BIN, {"COM7", "--json"}, rig.dir().path());
  ASSERT_EQ(j.exit_code, c.exit_code) << j.out << j.err << rig.modem_log();
  EXPECT_LT(j.seconds, 20.0);
  const json o = json::parse(j.out);
  EXPECT_EQ(o.at("ok").get<bool>(), c.exit_code == 0);
  EXPECT_EQ(o.at("families").get<std::vector<std::string>>(), c.families);
  EXPECT_EQ(numbers_of(o.at("compressions").at("+")), c.plus_numbers);
  EXPECT_EQ(numbers_of(o.at("compressions").at("#")), c.hash_numbers);
  if (c.speed_digit.empty()) {
    EXPECT_TRUE(o.at("advice").is_null());
    EXPECT_EQ(o.at("reason").get<std::string>(), c.last_line);
  } else {
    const json& a = o.at("advice");
    EXPECT_EQ(a.at("speed_digit"), c.speed_digit);
    EXPECT_EQ(a.at("compression"), c.compression);
    EXPECT_EQ(a.at("coding"), "u8");
    EXPECT_EQ(a.at("rate"), 8000);
    const auto problems = o.at("problems").get<std::vector<std::string>>();
    ASSERT_EQ(problems.size(), 1u) << j.out;
    EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
    EXPECT_NE(problems[0].find("Put " + c.compression + " on line 7."), std::string::npos);
  }
  // Each listed compression carries the modem's name, its bits and its rates.
  for (const char* family : {"+", "#"})
    for (const json& k : o.at("compressions").at(family)) {
      EXPECT_FALSE(k.at("name").get<std::string>().empty());
      EXPECT_TRUE(k.at("bits").is_number());
      EXPECT_FALSE(k.at("rates").empty());
    }

  // The same findings as text, the verdict last; the modem left reset and on hook.
  const e2e::RunResult t = e2e::run_program(PROBE_BIN, {"COM7"}, rig.dir().path());
  EXPECT_EQ(t.exit_code, c.exit_code);
  EXPECT_EQ(last_line(t.out), c.last_line) << t.out;
  EXPECT_EQ(rig.modem().command_texts().back(), "ATZ\r");
  EXPECT_TRUE(rig.modem().state().on_hook);
  EXPECT_EQ(rig.modem().state().data_class, 0);
  if (c.speed_digit.empty()) return;

  // A KORVA alert call with the advised settings.
  e2e::Params params;
  params.compression = c.compression;
  rig.write_params(params);
  rig.write_exchange(e2e::voice_message(e2e::voice_samples(500)));
  const e2e::RunResult k = rig.run_korva({"0" + c.speed_digit + "0N-COM7", "0123456"});
  EXPECT_EQ(k.exit_code, 0);
  EXPECT_EQ(rig.exchange(), "$12*$\n") << k.out << rig.modem_log();
  EXPECT_TRUE(rig.line_released());
  const std::string family = c.speed_digit == "2" ? "+" : "#";
  EXPECT_TRUE(rig.modem().received("AT " + family + "VSM=" + c.compression + "\r"))
      << rig.modem_log();
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProbeProfile, ::testing::ValuesIn(kCases), label_of);

// What the probe warned of is what KORVA meets: "STANDARD" in the "+" family
// asks the older "#" modem for a compression it does not have.
TEST(ProbeWarning, StandardOnTheHashLegacyModemFailsTheBringUp) {
  e2e::Rig rig;
  ASSERT_TRUE(rig.start_modem("profile = hash-legacy\n"));
  rig.write_params();
  rig.write_exchange(e2e::voice_message(e2e::voice_samples(100)));
  const e2e::RunResult k = rig.run_korva({"020N-COM7", "0123456"});
  EXPECT_EQ(k.exit_code, 0);
  EXPECT_EQ(rig.exchange(), "$D$\n");
  EXPECT_NE(k.out.find("****  Error +VSM=131\n\r"), std::string::npos) << k.out;
}

}  // namespace
