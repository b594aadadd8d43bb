// An exchange or completion file that cannot be created, because a directory
// with content stands in its place (the tests run as root, so a read-only
// directory would be no obstacle): the run says so, still releases the line,
// creates whatever it can and exits with 0.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/korva_harness.h"

namespace {

using e2e::Rig;

struct Blocked {
  const char* name;
  bool recording;
  bool exchange;  // the exchange file is blocked; otherwise the completion file
};

const char kAlertScript[] =
    "event.1.when = command VTS\nevent.1.delay_ms = 2500\nevent.1.do = keys 12*\n"
    "event.1.gap_ms = 200\n";
const char kRecordScript[] =
    "ring = on\nring.after_command = +FCLASS=0\nring.delay_ms = 500\n"
    "rx.1.pattern = hex 41 10 03 7F\nrx.1.event = #\nrx.1.event_at = 20000\nrx.1.rate = 40000\n";

void PrintTo(const Blocked& c, std::ostream* os) { *os << c.name; }

class KorvaFaultFiles : public ::testing::TestWithParam<Blocked> {};

TEST_P(KorvaFaultFiles, SaysSoAndEndsTheRun) {
  const Blocked& c = GetParam();
  Rig rig;
  ASSERT_TRUE(rig.start_modem(c.recording ? kRecordScript : kAlertScript));
  rig.write_params();
  const std::string blocked = c.exchange ? rig.exchange_name() : rig.completion_name();
  if (!c.exchange) rig.write_exchange(e2e::voice_message(e2e::voice_samples(2000)));
  // A directory with content: removing the file in its place cannot take it away.
  rig.dir().make_dir(blocked);
  rig.dir().write(blocked + "/keep", std::string("keep"));
  std::vector<std::string> args{"020N-COM7"};
  if (!c.recording) args.push_back("0123456");
  const auto r = rig.run_korva(args);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(rig.line_released());
  EXPECT_EQ(rig.dir().read(blocked + "/keep"), "keep") << "the directory is left alone";
  if (c.exchange) {
    EXPECT_NE(r.out.find("****  Cannot open output file " + blocked + "  ****\n\r"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(rig.completed()) << "the completion file still tells that the run is over";
  } else {
    EXPECT_NE(r.out.find("****  error creating file " + blocked + " \n"), std::string::npos)
        << r.out;
    if (c.recording) {
      const auto rx = rig.modem().receptions();
      ASSERT_EQ(rx.size(), 1u);
      EXPECT_GT(rig.exchange_bytes().size(), 2u) << "the recording is stored";
    } else {
      EXPECT_EQ(rig.exchange(), "$12*$\n");
    }
  }
  std::printf("%s: exit %d after %.1f s; stdout ends:\n%s\n", c.name, r.exit_code, r.seconds,
              r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0).c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, KorvaFaultFiles,
                         ::testing::Values(Blocked{"AlertExchange", false, true},
                                           Blocked{"AlertCompletion", false, false},
                                           Blocked{"RecordingExchange", true, true},
                                           Blocked{"RecordingCompletion", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
