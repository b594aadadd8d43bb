// A modem that streams bytes without a line end, sends NUL bytes for ever or
// refuses every command: each wait gives up in bounded time, the run ends with
// its time-out marker, exit code 0 and the completion file, and the line
// release still reaches the modem.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/korva_harness.h"

namespace {

using e2e::Rig;

struct Stream {
  const char* name;
  const char* args;
  const char* number;  // "" for a recording run
  const char* script;
  double max_s;  // the run's whole length at most
};

void PrintTo(const Stream& c, std::ostream* os) { *os << c.name; }

class KorvaFaultStream : public ::testing::TestWithParam<Stream> {};

TEST_P(KorvaFaultStream, EndsWithTheTimeOutMarker) {
  const Stream& c = GetParam();
  Rig rig;
  ASSERT_TRUE(rig.start_modem(c.script));
  rig.write_params();
  rig.write_exchange(e2e::voice_message(e2e::voice_samples(2000)));
  std::vector<std::string> args{c.args};
  if (*c.number) args.push_back(c.number);
  e2e::RunOptions options;
  options.timeout_s = 150;
  const auto r = rig.run_korva(args, options);
  std::string exchange = rig.exchange().substr(0, 40);
  std::replace(exchange.begin(), exchange.end(), '\n', '|');
  std::printf("%s: exit %d after %.1f s, exchange \"%s\", %zu bytes on stdout, %zu on stderr\n",
              c.name, r.exit_code, r.seconds, exchange.c_str(), r.out.size(), r.err.size());
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(rig.exchange(), "$D$\n");
  EXPECT_TRUE(rig.completed());
  EXPECT_TRUE(rig.line_released());
  EXPECT_LE(r.seconds, c.max_s);
  // The console stays text: a NUL from the modem is never echoed.
  EXPECT_EQ(r.out.find('\0'), std::string::npos);
}

// Lengths: 2 s before the first command, 1 s after each answered command, the
// 6 s after dialling, 15 s for a reply that never comes, 5 s in the release;
// a wait flooded without its line gives up after 64 KiB, well within a second.
INSTANTIATE_TEST_SUITE_P(
    Faults, KorvaFaultStream,
    ::testing::Values(Stream{"FloodAfterTheModelQuery", "020N-COM7", "0123",
                             "event.1.when = command ATI3\nevent.1.do = flood 41 0\n", 15},
                      Stream{"NulBytesAfterDialling", "020N-COM7", "0123",
                             "event.1.when = command ATD\nevent.1.do = flood 00 0\n", 25},
                      Stream{"NulBytesAfterDiallingTraced", "120N-COM7", "0123",
                             "event.1.when = command ATD\nevent.1.do = flood 00 0\n", 30},
                      Stream{"NulBytesAfterTheHashClass", "000N-COM7", "0123",
                             "event.1.when = command #CLS=8\nevent.1.do = flood 00 0\n", 20},
                      Stream{"FloodWhenTheRecordingStarts", "020N-COM7", "",
                             "ring = on\nring.after_command = +FCLASS=0\nring.delay_ms = 500\n"
                             "event.1.when = command VRX\nevent.1.do = flood 41 0\n",
                             30},
                      Stream{"ErrorToEveryCommand", "020N-COM7", "0123", "mode = error\n", 30},
                      Stream{"ErrorToEveryCommandWhileRecording", "000N-COM7", "", "mode = error\n",
                             30}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
