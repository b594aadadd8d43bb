// The modem vanishes in the middle of a call (its end of the pseudo-terminal
// closed and the link removed), and sometimes a new one appears under the same
// name: the run still ends, with its marker, the completion file and exit code
// 0; the line release reaches the new modem when there is one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>

#include "tests/support/korva_harness.h"

namespace {

using e2e::Params;
using e2e::Rig;

struct Vanish {
  const char* name;
  const char* script;
  const char* call_timeout;
  const char* play_budget;
  const char* marker;
  bool recreated;
  double max_s;
};

void PrintTo(const Vanish& c, std::ostream* os) { *os << c.name; }

class KorvaFaultVanish : public ::testing::TestWithParam<Vanish> {};

TEST_P(KorvaFaultVanish, TheRunStillEnds) {
  const Vanish& c = GetParam();
  Rig rig;
  ASSERT_TRUE(rig.start_modem(c.script));
  Params p;
  p.call_timeout = c.call_timeout;
  p.play_budget = c.play_budget;
  rig.write_params(p);
  rig.write_exchange(e2e::voice_message(e2e::voice_samples(40000)));
  e2e::RunOptions options;
  options.timeout_s = 280;
  const auto r = rig.run_korva({"020N-COM7", "0123"}, options);
  const auto lines = std::count(r.err.begin(), r.err.end(), '\n');
  std::string exchange = rig.exchange().substr(0, 40);
  std::replace(exchange.begin(), exchange.end(), '\n', '|');
  std::printf("%s: exit %d after %.1f s, exchange \"%s\", %ld lines (%zu bytes) on stderr\n",
              c.name, r.exit_code, r.seconds, exchange.c_str(), static_cast<long>(lines),
              r.err.size());
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(rig.exchange(), c.marker);
  EXPECT_TRUE(rig.completed());
  EXPECT_LE(r.seconds, c.max_s);
  if (c.recreated) {
    EXPECT_TRUE(rig.line_released());
    EXPECT_EQ(rig.modem().state().vanished, 1);
  } else {
    // The release tried the device again and said that it was gone.
    EXPECT_NE(r.out.find("****  error opening COM7  ****\r\n"), std::string::npos) << r.out;
  }
  // A dead port is reported once per attempt, and every attempt takes its
  // time: a few lines every two seconds, not a stream at full speed.
  EXPECT_LT(r.err.size(), 64u * 1024) << r.err.substr(0, 400);
}

// Lengths: 16 s to the end of the dialling pause; then each wait on the dead
// port takes its whole time-out (the call-progress wait, 15 s per reply wait
// and key collection in the message loop, 5 s per wait of the release).
INSTANTIATE_TEST_SUITE_P(
    Cases, KorvaFaultVanish,
    ::testing::Values(
        Vanish{"AfterDialling",
               "event.1.when = command ATD\nevent.1.delay_ms = 3000\nevent.1.do = vanish\n", "10",
               "3", "$D$\n", false, 50},
        Vanish{"AfterDiallingAndBack",
               "event.1.when = command ATD\nevent.1.delay_ms = 3000\n"
               "event.1.do = vanish recreate 1000\n",
               "10", "3", "$D$\n", true, 40},
        // The line takes the message at 8000 bytes a second, so that the
        // modem vanishes while KORVA is still sending it.
        Vanish{"DuringTheMessage",
               "tx.rate = 8000\nevent.1.when = tx 1 4000\nevent.1.do = vanish\n", "60", "0",
               "$b$\n", false, 170},
        Vanish{"DuringTheMessageAndBack",
               "tx.rate = 8000\nevent.1.when = tx 1 4000\nevent.1.do = vanish recreate 1000\n",
               "60", "0", "$b$\n", true, 170}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
