// The worker with the real KORVA against virtual modems.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "tests/support/dispatch_harness.h"
#include "tests/support/korva_harness.h"

namespace {

using dispatch_test::Child;
using dispatch_test::wait_until;
using nlohmann::json;

// A modem folder as for a single run, with its modem.conf, and a worker
// database beside it.
void prepare(e2e::Rig& rig, const std::string& prefix, const std::string& extra = "") {
  rig.write_params();
  rig.dir().write("modem.conf", "device = " + rig.device() + "\nprefix = " + prefix +
                                    "\ncoding = ulaw\nrate = 8000\n" + extra);
}

class Dispatch {
 public:
  // The database is made first, as an operator makes it: submit needs one.
  Dispatch() : db_("sqlite:" + dir_.at("alerts.db")) {
    const auto f = dispatch_test::run({"init", "--db", db_}, dir_.path());
    EXPECT_EQ(f.exit_code, 0) << f.err;
  }
  int64_t submit(const std::vector<std::string>& calls, const std::vector<uint8_t>& message,
                 const std::vector<std::string>& extra = {}) {
    dir_.write("message", message);
    std::vector<std::string> args = {"submit",           "--db",  db_, "--message",
                                     dir_.at("message"), "--json"};
    for (const std::string& n : calls) args.insert(args.end(), {"--call", n});
    args.insert(args.end(), extra.begin(), extra.end());
    const auto f = dispatch_test::run(args, dir_.path());
    EXPECT_EQ(f.exit_code, 0) << f.err;
    return json::parse(f.out, nullptr, false).value("id", int64_t{0});
  }
  // korva-probe, for line checks, is found on the PATH.
  std::unique_ptr<Child> serve(const std::vector<e2e::Rig*>& rigs) {
    std::vector<std::string> args = {"serve", "--db", db_, "--korva", KORVA_FOR_DISPATCH};
    for (e2e::Rig* r : rigs) args.insert(args.end(), {"--modem", r->dir().path()});
    return std::make_unique<Child>(
        dispatch_test::dispatch_bin(), args, dir_.path(),
        std::vector<std::string>{std::string("PATH=") + PROBE_DIR_FOR_DISPATCH + ":/usr/bin:/bin"});
  }
  const std::string& db() const { return db_; }
  json status(int64_t id) {
    const auto f =
        dispatch_test::run({"status", std::to_string(id), "--db", db_, "--json"}, dir_.path());
    return json::parse(f.out, nullptr, false);
  }
  bool wait_ended(int64_t id, double timeout_s) {
    return wait_until(
        [&] {
          const json s = status(id);
          return s.is_object() && s["state"] != "queued" && s["state"] != "calling";
        },
        timeout_s);
  }

 private:
  e2e::Workdir dir_;
  std::string db_;
};

std::vector<std::string> markers(const json& status) {
  std::vector<std::string> out;
  for (const json& a : status["attempts"])
    out.push_back(a["marker"].is_string() ? a["marker"].get<std::string>() : "null");
  return out;
}

TEST(DispatchVirtualModem, NoAnswerThenHangUpThenStarAcknowledgesOnTheThirdCall) {
  e2e::Rig rig("COM7");
  // One modem, and a far end that depends on the number dialled: 111 does
  // not answer, 222 answers and hangs up during the message, 333 answers
  // and presses 1, 2 and the star key during the message.
  // The keys come 8 s after the dial command: KORVA pauses 6 s after
  // dialling, then the line takes the 5 s message at 8000 bytes a second.
  ASSERT_TRUE(rig.start_modem(
      "dial = none\ntx.rate = 8000\n"
      "event.1.when = command ATDT111\nevent.1.delay_ms = 300\nevent.1.do = line NO ANSWER\n"
      "event.2.when = command ATDT222\nevent.2.delay_ms = 300\nevent.2.do = line VCON\n"
      "event.3.when = command ATDT222\nevent.3.delay_ms = 8000\nevent.3.do = keys b\n"
      "event.4.when = command ATDT333\nevent.4.delay_ms = 300\nevent.4.do = line VCON\n"
      "event.5.when = command ATDT333\nevent.5.delay_ms = 8000\nevent.5.do = keys 12*\n"
      "event.5.gap_ms = 300\n"));
  prepare(rig, "020T-");
  Dispatch dispatch;
  const auto samples = e2e::voice_samples(40000);
  const auto message = e2e::voice_message(samples);
  const int64_t id = dispatch.submit({"111", "222", "333"}, message, {"--gap", "0"});
  auto worker = dispatch.serve({&rig});
  ASSERT_TRUE(dispatch.wait_ended(id, 240)) << rig.modem_log();
  worker->signal(SIGTERM);
  EXPECT_EQ(worker->wait(60).exit_code, 0);

  const json s = dispatch.status(id);
  EXPECT_EQ(s["state"], "acknowledged") << s.dump(2) << rig.modem_log();
  EXPECT_EQ(markers(s), (std::vector<std::string>{"$A$", "$b$", "$12*$"})) << rig.modem_log();
  for (const json& a : s["attempts"]) {
    EXPECT_EQ(a["device"], "COM7");
    EXPECT_EQ(a["exit_code"], 0);
  }
  // KORVA dialled with the prefix's modifier and sent the stored message.
  std::vector<std::string> dialled;
  for (const std::string& c : rig.modem().command_texts())
    if (c.rfind("ATD", 0) == 0) dialled.push_back(c);
  EXPECT_EQ(dialled, (std::vector<std::string>{"ATDT111\r", "ATDT222\r", "ATDT333\r"}));
  // Both answered calls began to play the stored message (cut short by the keys).
  const std::string sent(message.begin(), message.end());
  size_t played = 0;
  for (const auto& t : rig.modem().transmissions()) {
    const std::string got(t.bytes.begin(), t.bytes.end());
    if (got.size() <= 2) continue;  // a transmission closed at once
    ++played;
    EXPECT_EQ(sent.compare(0, got.size() - 2, got, 0, got.size() - 2), 0)
        << "transmission " << played << " is the start of the message";
  }
  EXPECT_EQ(played, 2u);
  EXPECT_EQ(rig.exchange(), "$12*$\n");
  EXPECT_TRUE(rig.line_released());
}

TEST(DispatchVirtualModem, TwoModemsCallForTwoAlertsAtOnceAndSpentRoundsEndExhausted) {
  e2e::Rig first("COM7"), second("COM8");
  const std::string busy = "dial = BUSY\n";
  ASSERT_TRUE(first.start_modem(busy));
  ASSERT_TRUE(second.start_modem(busy));
  prepare(first, "020N-");
  prepare(second, "020N-");
  Dispatch dispatch;
  const auto message = e2e::voice_message(e2e::voice_samples(800));
  const int64_t a = dispatch.submit({"4001"}, message, {"--rounds", "2", "--gap", "0"});
  const int64_t b = dispatch.submit({"4002"}, message, {"--rounds", "2", "--gap", "0"});
  auto worker = dispatch.serve({&first, &second});
  ASSERT_TRUE(dispatch.wait_ended(a, 240));
  ASSERT_TRUE(dispatch.wait_ended(b, 240));
  worker->signal(SIGTERM);
  EXPECT_EQ(worker->wait(60).exit_code, 0);
  const json sa = dispatch.status(a), sb = dispatch.status(b);
  EXPECT_EQ(sa["state"], "exhausted");
  EXPECT_EQ(sb["state"], "exhausted");
  EXPECT_EQ(markers(sa), (std::vector<std::string>{"$B$", "$B$"}));
  EXPECT_EQ(markers(sb), (std::vector<std::string>{"$B$", "$B$"}));
  // The first calls of both alerts ran on different modems at the same time.
  EXPECT_NE(sa["attempts"][0]["device"], sb["attempts"][0]["device"]);
  EXPECT_LE(sa["attempts"][0]["start"].get<std::string>(),
            sb["attempts"][0]["end"].get<std::string>());
  EXPECT_LE(sb["attempts"][0]["start"].get<std::string>(),
            sa["attempts"][0]["end"].get<std::string>());
  for (e2e::Rig* r : {&first, &second}) {
    EXPECT_EQ(r->exchange(), "$B$\n");
    EXPECT_TRUE(r->line_released());
  }
}

TEST(DispatchVirtualModem, ALineCheckWithKorvaProbePassesBetweenCalls) {
  e2e::Rig rig("COM7");
  ASSERT_TRUE(rig.start_modem("dial = BUSY\n"));
  prepare(rig, "020N-", "line_check = 1\n");
  Dispatch dispatch;
  auto worker = dispatch.serve({&rig});
  const auto db = dispatch_test::open_migrated(dispatch.db());
  ASSERT_TRUE(wait_until(
      [&] { return !db->query("SELECT 1 FROM line_checks WHERE ok_ms IS NOT NULL").empty(); }, 60))
      << worker->out() << rig.modem_log();
  // A call still goes out, between checks.
  const auto message = e2e::voice_message(e2e::voice_samples(800));
  const int64_t id = dispatch.submit({"4001"}, message, {"--rounds", "1"});
  ASSERT_TRUE(dispatch.wait_ended(id, 120)) << worker->out();
  EXPECT_EQ(markers(dispatch.status(id)), (std::vector<std::string>{"$B$"}));
  worker->signal(SIGTERM);
  EXPECT_EQ(worker->wait(60).exit_code, 0);
  const auto checks = db->query("SELECT device, failed_ms FROM line_checks");
  EXPECT_EQ(checks, (dispatch::Rows{{"COM7", std::nullopt}})) << worker->out();
  EXPECT_TRUE(db->query("SELECT 1 FROM modem_rest").empty());
  // The probe's dialogue reached the modem.
  const auto commands = rig.modem().command_texts();
  EXPECT_NE(std::find(commands.begin(), commands.end(), "ATI3\r"), commands.end())
      << rig.modem_log();
}

}  // namespace
