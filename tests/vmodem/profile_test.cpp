// Each modem profile answers identification, the voice classes, the "=?"
// lists and the compression command as that kind of modem does.
#include "vmodem/profile.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/temp_dir.h"
#include "tests/vmodem/host.h"
#include "vmodem/virtual_modem.h"

namespace vmodem {
namespace {

using testkit::TempDir;
using vmodem_test::Host;

// Result codes are framed by CR LF on both sides, and the tests compare the whole reply byte for
// byte.
const std::string kOk = "\r\nOK\r\n";
const std::string kError = "\r\nERROR\r\n";

// The answer after the echo: information lines, each framed, then the result.
std::string answer(const std::vector<std::string>& lines, const std::string& result) {
  // For example, answer({"0,1,2,8"}, kOk) gives "\r\n0,1,2,8\r\n" followed by kOk, which is
  // "\r\n0,1,2,8\r\n\r\nOK\r\n".
  std::string out;
  for (const std::string& l : lines) out += "\r\n" + l + "\r\n";
  return out + result;
}

// The hash-legacy profile gives this list both for AT#VSM=? and for AT+VSM=?, so the two cases
// share one table.
const std::string kHashList[] = {"1,\"UNSIGNED PCM\",8,0,(7200,8000,11025),(0),(0)",
                                 "129,\"IMA ADPCM\",4,0,(7200,8000,11025),(0),(0)",
                                 "130,\"UNSIGNED PCM\",8,0,(7200,8000,11025),(0),(0)",
                                 "140,\"ADPCM\",2,0,(7200,8000,11025),(0),(0)",
                                 "141,\"ADPCM\",4,0,(7200,8000,11025),(0),(0)"};

TEST(VmodemProfile, AnswersAsItsKindOfModem) {
  // The array is copied into a vector because answer() takes a vector of lines.
  const std::vector<std::string> hash_list(std::begin(kHashList), std::end(kHashList));
  const struct {
    std::string profile;
    std::string command;
    std::string reply;  // after the echo
  } cases[] = {
      {"default", "ATI", answer({"Virtual voice modem"}, kOk)},
      {"default", "ATI3", answer({"Virtual voice modem 1.0"}, kOk)},
      {"default", "AT+FCLASS=?", answer({"0,1,2,8"}, kOk)},
      {"default", "AT+VSM=?",
       answer({"128,\"8-BIT LINEAR\",8,0,(7200,8000,11025),(0),(0)",
               "130,\"8-BIT ALAW\",8,0,(8000),(0),(0)", "131,\"8-BIT ULAW\",8,0,(8000),(0),(0)"},
              kOk)},
      {"default", "AT+VSM=999", kOk},  // the modem as it always was takes anything
      {"hash-legacy", "ATI3", answer({"Hash-family voice modem 2.1"}, kOk)},
      {"hash-legacy", "AT#CLS=8", kOk},
      {"hash-legacy", "AT+FCLASS=8", kOk},
      {"hash-legacy", "AT#VSM=?", answer(hash_list, kOk)},
      {"hash-legacy", "AT+VSM=?", answer(hash_list, kOk)},
      {"hash-legacy", "AT#VSR=?", answer({"7200,8000,11025"}, kOk)},
      {"hash-legacy", "AT#VBS=?", answer({"2,4,8"}, kOk)},
      {"hash-legacy", "AT#VSM=1,7200", kOk},
      {"hash-legacy", "AT +VSM=131", kError},
      {"hash-legacy", "AT#VSM=1,9600", kError},
      {"host-pcm", "AT+VSM=133,8000", kOk},
      {"host-pcm", "AT+VSM=128,11025", kError},
      {"host-pcm", "AT#CLS=8", kError},
      {"host-pcm", "ATI", answer({"56000"}, kOk)},
      {"vendor-linear", "AT +VSM=131", kOk},
      {"vendor-linear", "AT +VSM=128,8000,0,0", kOk},
      {"vendor-linear", "AT +VSM=133", kError},
      {"vendor-linear", "AT +VSM=STANDARD", kError},
      {"data-only", "AT+FCLASS=?", answer({"0,1,2"}, kOk)},
      {"data-only", "AT+FCLASS=8", kError},
      {"data-only", "AT+FCLASS=1", kOk},
      {"data-only", "AT#CLS=8", kError},
      {"data-only", "AT+VSM=?", kError},
      {"data-only", "ATI3", answer({"Data-only modem 33.6"}, kOk)},
  };
  // Each case gets a fresh script, directory and modem, so no setting made by one command, such as
  // a data class, carries over to the next.
  for (const auto& c : cases) {
    // The trace names the profile and command of a failing case.
    SCOPED_TRACE(c.profile + " / " + c.command);
    Script script;
    std::string error;
    ASSERT_TRUE(parse_script("profile = " + c.profile + "\n", script, error)) << error;
    TempDir dir;
    VirtualModem modem(script);
    // The modem is started on a path inside the temporary directory, and the host then opens that
    // same path.
    ASSERT_TRUE(modem.start(dir / "COM7", &error)) << error;
    Host host(dir / "COM7");
    // Echo is on at start, so the expected bytes are the command with its CR followed by the
    // framed reply; the exchange reads exactly that many bytes.
    const std::string want = c.command + "\r" + c.reply;
    EXPECT_EQ(host.exchange(c.command + "\r", want.size(), 150), want);
  }
}

TEST(VmodemProfile, ScriptModelWinsAndUnknownProfilesAreRefused) {
  Script script;
  std::string error;
  // An ati3 line in the script replaces the profile's model answer, while the profile name stays
  // as parsed.
  ASSERT_TRUE(parse_script("profile = host-pcm\nati3 = Own model\n", script, error));
  EXPECT_EQ(script.profile.name, "host-pcm");
  EXPECT_EQ(script.model, "Own model");
  // An unknown profile name fails at parse time, and the error names the line it came from.
  EXPECT_FALSE(parse_script("profile = acme\n", script, error));
  EXPECT_NE(error.find("line 1"), std::string::npos) << error;
  // Every name that profile_names() lists must be found again by find_profile under the same name.
  for (const std::string& name : profile_names()) {
    Profile p;
    EXPECT_TRUE(find_profile(name, p));
    EXPECT_EQ(p.name, name);
  }
}

}  // namespace
}  // namespace vmodem
