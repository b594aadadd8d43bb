// korva-dispatch as an Alertmanager receiver over a database that already
// holds many finished alerts: from a notification to KORVA's start, a
// /metrics scrape, `status ID`, and a burst of re-sends of one group.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bench/bench_support.h"
#include "korva-dispatch/base/iso_time.h"
#include "tests/support/dispatch_site.h"

namespace {

using namespace dispatch_test;
using nlohmann::json;

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// `count` alerts that ended long ago, each with its number and one attempt.
void fill_finished(dispatch::Db& db, int count) {
  const int64_t long_ago = dispatch::now_ms() - 86'400'000;
  dispatch::Transaction tx(db);
  for (int i = 0; i < count; ++i) {
    const auto rows = db.query(
        "INSERT INTO alerts (state, say, rounds, gap_s, created_ms, next_call, due_ms, busy)"
        " VALUES ('acknowledged', 'Disk full', 1, 30, ?, 1, 0, 0) RETURNING id",
        {long_ago});
    const int64_t id = dispatch::as_int(rows[0][0]);
    db.query("INSERT INTO alert_calls (alert_id, position, number) VALUES (?, 0, '0123456')", {id});
    db.query(
        "INSERT INTO attempts (alert_id, number, device, worker, start_ms, end_ms, marker,"
        " exit_code, interrupted) VALUES (?, '0123456', 'COM1', 'w', ?, ?, '$*$', 0, 0)",
        {id, long_ago, long_ago + 20'000});
  }
  tx.commit();
}

std::string notification(const std::string& group, const std::string& status) {
  return json{{"version", "4"},
              {"status", status},
              {"receiver", "phones"},
              {"groupKey", group},
              {"commonLabels", {{"alertname", "DiskFull"}}},
              {"alerts",
               {{{"status", status},
                 {"labels", {{"alertname", "DiskFull"}, {"instance", group}}},
                 {"annotations", {{"summary", "Disk full"}}}}}}}
      .dump();
}

}  // namespace

int main(int argc, char** argv) {
  // Takes --finished, --calls and --resends as whole numbers; each defaults as shown, and any
  // other argument prints the usage line and exits.
  auto o = bench::options(argc, argv, {{"finished", 100000}, {"calls", 50}, {"resends", 1000}},
                          "[--finished=100000] [--calls=50] [--resends=1000]");
  const int finished = static_cast<int>(o["finished"]);

  bench::heading("korva-dispatch receiving Alertmanager notifications");
  Site site;
  site.script("* $*$ 0\n");
  {
    // The database is migrated and filled with old alerts in its own scope, so this handle's
    // lifetime ends before the worker is started.
    auto db = open_migrated(site.db());
    fill_finished(*db, finished);
  }
  const std::string voice = stand_in_korva_voice(
      site.dir(), "#!/bin/sh\nwhile [ \"$1\" != -- ]; do shift; done\nprintf 'V' > \"$3\"\n");
  // The worker is told to serve HTTP on a free local port. Only its "HTTP on" output line, within
  // 30, shows that it is ready.
  const int port = free_tcp_port();
  auto worker = site.serve({site.modem("COM1")}, {"--http", "127.0.0.1:" + std::to_string(port)},
                           {"PATH=" + voice + ":/usr/bin:/bin"});
  if (!wait_until([&] { return worker->out().find("HTTP on") != std::string::npos; }, 30)) {
    bench::note("the worker did not start: " + worker->err());
    // If the worker never came up, its stderr is noted and main returns 0 without any figures.
    return 0;
  }
  httplib::Client client("127.0.0.1", port);
  // One 200-byte buffer is reused for every note; snprintf cuts longer text at 199 characters.
  char text[200];
  std::snprintf(text, sizeof text, "%d finished alerts in the database (SQLite)", finished);
  bench::note(text);

  // Each a new group, one at a time: the POST's start to the stand-in's start.
  std::vector<double> latencies;
  // Each notification uses a fresh group "g0", "g1", and so on, so each one should start a new
  // call. The call-log length taken before the POST lets the loop see exactly one new entry.
  // Latency is the new entry's start_ms minus the now_ms taken just before the POST.
  for (int i = 0; i < static_cast<int>(o["calls"]); ++i) {
    const size_t before = read_call_log(site.log()).size();
    const int64_t sent = dispatch::now_ms();
    const auto res = client.Post("/alertmanager?calls=0123456",
                                 notification("g" + std::to_string(i), "firing"),
                                 "application/json");
    // A failed request or a status other than 200 ends the series; the figures then use only the
    // latencies gathered so far.
    if (!res || res->status != 200) {
      bench::note("a notification was refused");
      break;
    }
    // If no new call-log entry appears within 30, the series stops without adding this sample.
    if (!wait_until([&] { return read_call_log(site.log()).size() > before; }, 30)) break;
    latencies.push_back(static_cast<double>(read_call_log(site.log()).back().start_ms - sent));
  }
  // Each target counts as met only if at least one sample exists and the value is under 50 ms.
  // With no samples, percentile returns 0, which alone would pass.
  const double median = percentile(latencies, 0.5), p99 = percentile(latencies, 0.99);
  bench::figure("notification to KORVA's start, median", median, "ms", 1, "< 50 ms",
                !latencies.empty() && median < 50);
  bench::figure("notification to KORVA's start, 99th percentile", p99, "ms", 1, "< 50 ms",
                !latencies.empty() && p99 < 50);

  std::vector<double> scrapes;
  // Twenty /metrics requests are timed on bench::now_s, in milliseconds. The first failed request
  // ends the series.
  for (int i = 0; i < 20; ++i) {
    const double t0 = bench::now_s();
    const auto res = client.Get("/metrics");
    if (!res || res->status != 200) break;
    scrapes.push_back((bench::now_s() - t0) * 1000);
  }
  bench::figure("a /metrics scrape, median", percentile(scrapes, 0.5), "ms", 1, "< 100 ms",
                !scrapes.empty() && percentile(scrapes, 0.5) < 100);

  std::vector<double> statuses;
  for (int i = 0; i < 10; ++i) {
    const double t0 = bench::now_s();
    // Asks for the status of a mid-range ID, finished / 2 + 1; with the default 100000 that is
    // 50001. The timing covers launching and running the whole CLI process.
    const Finished f = site.cli({"status", std::to_string(finished / 2 + 1), "--json"});
    if (f.exit_code != 0) break;
    statuses.push_back((bench::now_s() - t0) * 1000);
  }
  bench::figure("status ID (the whole command), median", percentile(statuses, 0.5), "ms", 1,
                "< 100 ms", !statuses.empty() && percentile(statuses, 0.5) < 100);

  // One group re-sent: absorbed into the alert the first notification made.
  const auto count_alerts = [&] {
    // A new database handle is opened for each count, so every count sees the rows the worker
    // committed by then.
    auto db = ok(dispatch::open_db(site.db(), false));
    return dispatch::as_int(db->query("SELECT COUNT(*) FROM alerts")[0][0]);
  };
  // The alert count is read before and after the burst. Every burst POST reuses the group "burst",
  // so a correct run adds exactly one alert.
  const int64_t alerts_before = count_alerts();
  const int resends = static_cast<int>(o["resends"]);
  const double t0 = bench::now_s();
  int answered = 0;
  for (int i = 0; i < resends; ++i) {
    const auto res =
        client.Post("/alertmanager?calls=0123456", notification("burst", "firing"), "application/json");
    // Only 200 replies are counted. A failed request does not stop the burst.
    if (res && res->status == 200) ++answered;
  }
  const double burst_s = bench::now_s() - t0;
  const int64_t new_alerts = count_alerts() - alerts_before;
  std::snprintf(text, sizeof text, "%d re-sends of one group: %.2f s, %d answered 200, %lld new alert(s)",
                resends, burst_s, answered, static_cast<long long>(new_alerts));
  bench::note(text);
  // The rate is re-sends over the burst's wall time, guarded against a zero span. The target needs
  // every POST answered 200 and exactly one new alert.
  bench::figure("re-sends absorbed per second", burst_s > 0 ? static_cast<double>(resends) / burst_s : 0, "/s", 0,
                "all absorbed into 1 alert", answered == resends && new_alerts == 1);

  worker->signal(SIGTERM);
  // The worker gets SIGTERM and then up to 60 to exit before main returns.
  worker->wait(60);
  return 0;
}
