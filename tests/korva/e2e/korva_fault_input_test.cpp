// Hostile inputs from the controlling application and the far end: each run
// ends as the rules say, with exit code 0 and the completion file, never a
// crash; only a parameters file that cannot be opened leaves no completion file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/korva_harness.h"

namespace {

using e2e::Params;
using e2e::Rig;

const std::string kKeysAfterMessage =
    "event.1.when = command VTS\nevent.1.delay_ms = 2500\nevent.1.do = keys 12*\n"
    "event.1.gap_ms = 200\n";

std::string digits(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + (i * 7 + 3) % 10));
  return s;
}

std::string text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

void expect_completed_run(Rig& rig, const e2e::RunResult& r) {
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(rig.completed());
  EXPECT_TRUE(rig.line_released());
}

// ---- inputs that still make a whole call ----

struct Input {
  const char* name;
  std::string number;
  std::string script;
  std::string params;   // the parameters file's bytes
  std::string marker;   // "" : any marker
  std::string shown;    // a console line the run must show; "" none
  std::string command;  // a command the modem must have received; "" none
};

std::string garbage(size_t n) {
  std::string s;
  uint32_t x = 77u;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s.push_back(static_cast<char>(x >> 16));
  }
  return s;
}

std::string long_lines() {
  // Every line of 10000 ones: the first line alone fills all eleven, 79
  // characters at a time, so the code check is on with a code nobody keys.
  std::string s;
  for (int i = 0; i < 11; ++i) s += std::string(10000, '1') + "\n";
  return s;
}

const std::string kDefaultParams = Params{}.text();

void PrintTo(const Input& c, std::ostream* os) { *os << c.name; }

class KorvaFaultInput : public ::testing::TestWithParam<Input> {};

TEST_P(KorvaFaultInput, EndsWithItsMarker) {
  const Input& c = GetParam();
  Rig rig;
  ASSERT_TRUE(rig.start_modem(c.script));
  rig.dir().write(rig.params_name(), c.params);
  const auto message = e2e::voice_message(e2e::voice_samples(2000));
  rig.write_exchange(message);
  rig.dir().write(rig.code_name(), message);
  const auto r = rig.run_korva({"020N-COM7", c.number});
  const std::string ex = rig.exchange();
  std::string shown = ex.substr(0, 240);
  std::replace(shown.begin(), shown.end(), '\n', '|');
  std::printf("%s: exit %d after %.1f s, exchange \"%s\"\n", c.name, r.exit_code, r.seconds,
              shown.c_str());
  expect_completed_run(rig, r);
  if (c.marker.empty()) {
    EXPECT_TRUE(ex.size() >= 3 && ex.front() == '$' && ex.substr(ex.size() - 2) == "$\n") << ex;
  } else {
    EXPECT_EQ(ex, c.marker);
  }
  if (!c.shown.empty()) {
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
  }
  if (!c.command.empty()) {
    EXPECT_TRUE(rig.modem().received(c.command)) << rig.modem_log();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KorvaFaultInput,
    ::testing::Values(
        Input{"NumberOf5000Characters", digits(5000), kKeysAfterMessage, kDefaultParams, "$12*$\n",
              "****  Calling phone number " + digits(5000) + "  ****\n\r",
              "ATD" + digits(5000) + "\r"},
        // 300 digits and the star in one entry: the entry holds its first 198
        // digits and the star still fits.
        Input{"ThreeHundredKeysInOneEntry", "0123",
              "event.1.when = command VTS\nevent.1.delay_ms = 2500\nevent.1.do = keys " +
                  digits(300) + "*\nevent.1.gap_ms = 5\n",
              kDefaultParams, "$" + digits(198) + "*$\n", "", ""},
        Input{"ParamsOfBinaryGarbage", "0123", kKeysAfterMessage, garbage(4096), "", "", ""},
        Input{"ParamsWith10000CharacterLines", "0123", kKeysAfterMessage, long_lines(), "$G$\n",
              "****  The Security Code 12* is Invalid Disconnected  ****\n\r",
              "AT +VSM=" + std::string(78, '1') + "\r"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the voice files ----

// What the modem must receive of a message file larger than the buffer: its
// first 499998 bytes, less a final unpaired DLE, then DLE ETX.
std::vector<uint8_t> loaded_prefix(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> d(file.begin(), file.begin() + 499998);
  size_t run = 0;
  while (run < d.size() && d[d.size() - 1 - run] == 0x10) ++run;
  if (run % 2 == 1) d.pop_back();
  d.push_back(0x10);
  d.push_back(0x03);
  return d;
}

TEST(KorvaFaultVoiceFiles, TwoMegabyteMessagePlaysWhatFitsTheBuffer) {
  Rig rig;
  ASSERT_TRUE(rig.start_modem(kKeysAfterMessage));
  rig.write_params();
  const auto message = e2e::voice_message(e2e::voice_samples(1950000));
  ASSERT_GE(message.size(), 2000000u);
  rig.write_exchange(message);
  const auto r = rig.run_korva({"020N-COM7", "0123"});
  expect_completed_run(rig, r);
  EXPECT_EQ(rig.exchange(), "$12*$\n");
  const auto tx = rig.modem().transmissions();
  ASSERT_GE(tx.size(), 1u);
  const auto expected = loaded_prefix(message);
  EXPECT_EQ(tx[0].bytes.size(), expected.size());
  EXPECT_TRUE(tx[0].bytes == expected) << "the modem did not receive the buffer's content";
  EXPECT_NE(r.out.find("****  Vocal message contains " + std::to_string(expected.size()) +
                       " characters  ****\n\r"),
            std::string::npos)
      << r.out;
  std::printf("2 MB message (%zu bytes): %zu bytes played, exit %d after %.1f s\n", message.size(),
              tx[0].bytes.size(), r.exit_code, r.seconds);
}

TEST(KorvaFaultVoiceFiles, OneBytePromptAddsNothingToTheReadBack) {
  Rig rig;
  // The entry 1 2 *, then the star that confirms it after the read-back.
  ASSERT_TRUE(rig.start_modem(kKeysAfterMessage +
                              "event.2.when = command VTS\nevent.2.nth = 2\n"
                              "event.2.delay_ms = 2500\nevent.2.do = keys *\n"));
  Params p;
  p.verify = "YESprompts/";
  rig.write_params(p);
  rig.dir().make_dir("prompts");
  rig.write_prompts("prompts/", 200);
  rig.dir().write("prompts/one", std::string("X"));
  rig.write_exchange(e2e::voice_message(e2e::voice_samples(2000)));
  const auto r = rig.run_korva({"020N-COM7", "0123"});
  expect_completed_run(rig, r);
  EXPECT_EQ(rig.exchange(), "$12*$\n");
  EXPECT_NE(r.out.find("****  Processing DTMF ---> 1 \n\r"), std::string::npos) << r.out;
  // verif1, one (nothing), two, star, verif2: each prompt less its 2-byte trailer.
  const std::string readback = std::string(198, 'A') + std::string(198, 'A' + 4) +
                               std::string(198, 'A' + 12) + std::string(198, 'A' + 1) + "\x10\x03";
  const auto tx = rig.modem().transmissions();
  ASSERT_GE(tx.size(), 3u) << rig.modem_log();
  EXPECT_EQ(text(tx[2].bytes), readback);
}

// ---- the device name ----

TEST(KorvaFaultDeviceName, FiveHundredCharactersInOneNameCannotHaveAParamsFile) {
  const std::string device = "COM" + std::string(497, 'x');
  Rig rig(device);
  const auto r = rig.run_korva({"020N-" + device, "0123"});
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "****  Cannot open params file params_" + device + "  ****\n\r");
  EXPECT_EQ(rig.dir().list(), std::vector<std::string>{}) << "no file is touched";
}

TEST(KorvaFaultDeviceName, FiveHundredCharactersThroughFoldersMakeAWholeCall) {
  // Every name part fits the file system's limit; the whole name is 500 long.
  const std::string folder = "COM" + std::string(237, 'a');
  const std::string device = folder + "/" + std::string(254, 'b') + "/COM7";
  ASSERT_EQ(device.size(), 500u);
  Rig rig(device);
  for (const char* prefix : {"", "params_", "korvin_", "korvin2_"})
    rig.dir().make_dir(prefix + folder + "/" + std::string(254, 'b'));
  ASSERT_TRUE(rig.start_modem(kKeysAfterMessage));
  rig.write_params();
  rig.write_exchange(e2e::voice_message(e2e::voice_samples(2000)));
  const auto r = rig.run_korva({"020N-" + device, "0123"});
  expect_completed_run(rig, r);
  EXPECT_EQ(rig.exchange(), "$12*$\n");
  EXPECT_NE(r.out.find("****  Device " + device + " is opened  ****\n\r"), std::string::npos)
      << r.out;
}

}  // namespace
