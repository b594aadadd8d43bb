// The receiver against the real Alertmanager: its re-sends of a group are
// absorbed into one call chain, and its resolved notification ends it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "tests/support/dispatch_site.h"

namespace {

using namespace dispatch_test;
using nlohmann::json;

// Formats seconds since the epoch as UTC text for Alertmanager's startsAt and endsAt. gmtime_r
// fills a local tm, and 32 bytes hold the 20 characters with room to spare.
std::string iso_utc(std::time_t t) {
  char text[32];
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Counts every occurrence of part in text. The search resumes one character after each hit, so
// overlapping matches count too.
size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

const char* const kAlertmanager = "/usr/bin/prometheus-alertmanager";

TEST(RealAlertmanager, AGroupRepeatedIsCalledOnceAndItsResolutionEndsIt) {
  Site site;
  // The script skips its arguments up to "--" and writes "VOICE " plus the text that follows into
  // the output path given after it. Its folder goes first on the worker's PATH.
  const std::string bin =
      stand_in_korva_voice(site.dir(),
                           "#!/bin/sh\nwhile [ \"$1\" != -- ]; do shift; done\n"
                           "printf 'VOICE %s' \"$2\" > \"$3\"\n");
  // Nobody answers: the chain stays live through the re-sends (the next call
  // is 30 s away), so only the intake decides how many chains there are.
  site.script("* $A$ 200\n");
  const int port = free_tcp_port();
  auto worker = site.serve({site.modem("COM1")}, {"--http", "127.0.0.1:" + std::to_string(port)},
                           {"PATH=" + bin + ":/usr/bin:/bin"});
  ASSERT_TRUE(wait_until([&] { return worker->out().find("HTTP on") != std::string::npos; }, 20))
      << worker->out();

  const int am_port = free_tcp_port();
  // group_wait 0s sends the first notification at once, and the short group and repeat intervals
  // make Alertmanager re-send the same group every few seconds. send_resolved also posts the
  // group's resolution, and the calls=111 query names the number to call.
  write_file(site.dir().at("alertmanager.yml"),
             "route:\n"
             "  receiver: phones\n"
             "  group_by: [alertname]\n"
             "  group_wait: 0s\n"
             "  group_interval: 1s\n"
             "  repeat_interval: 2s\n"
             "receivers:\n"
             "  - name: phones\n"
             "    webhook_configs:\n"
             "      - url: http://127.0.0.1:" +
                 std::to_string(port) +
                 "/alertmanager?calls=111\n"
                 "        send_resolved: true\n");
  // An empty cluster listen address turns off Alertmanager's clustering, so this instance runs
  // alone.
  Child am(kAlertmanager,
           {"--config.file=" + site.dir().at("alertmanager.yml"),
            "--storage.path=" + site.dir().at("am-data"),
            "--web.listen-address=127.0.0.1:" + std::to_string(am_port),
            "--cluster.listen-address="},
           site.dir().path());
  httplib::Client am_api("127.0.0.1", am_port);
  ASSERT_TRUE(wait_until(
      [&] {
        const auto res = am_api.Get("/-/ready");
        return res && res->status == 200;
      },
      30))
      << am.err();

  // A future endsAt keeps the alert firing and a past one resolves it. The lambda returns 0 when
  // no response arrives.
  const auto post_alert = [&](std::time_t ends) {
    const json alerts = json::array(
        {{{"labels", {{"alertname", "DiskFull"}, {"instance", "db1"}}},
          {"annotations", {{"summary", "Disk full on db1"}}},
          {"startsAt", iso_utc(std::time(nullptr) - 60)},
          {"endsAt", iso_utc(ends)}}});
    const auto res = am_api.Post("/api/v2/alerts", alerts.dump(), "application/json");
    return res ? res->status : 0;
  };
  ASSERT_EQ(post_alert(std::time(nullptr) + 3600), 200);

  const auto alerts = [&] { return json::parse(site.cli({"status", "--json"}).out, nullptr, false); };
  ASSERT_TRUE(wait_until([&] { return alerts().size() == 1 && !alerts()[0]["attempts"].empty(); },
                         60))
      << worker->out();
  // Several notifications of the same group arrive meanwhile.
  ASSERT_TRUE(wait_until([&] { return count_of(worker->out(), "POST /alertmanager") >= 4; }, 60))
      << worker->out();
  EXPECT_EQ(alerts().size(), 1u) << alerts();
  EXPECT_EQ(read_call_log(site.log()).size(), 1u);

  // Resolving must move that same alert to "resolved" and add no other.
  ASSERT_EQ(post_alert(std::time(nullptr) - 1), 200);
  const int64_t id = alerts()[0]["id"].get<int64_t>();
  EXPECT_TRUE(site.wait_state(id, "resolved", 60)) << site.status(id) << worker->out();
  EXPECT_EQ(alerts().size(), 1u) << alerts();

  am.signal(SIGTERM);
  am.wait(20);
  worker->signal(SIGTERM);
  EXPECT_EQ(worker->wait(30).exit_code, 0);
}

}  // namespace
