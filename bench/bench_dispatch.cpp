// korva-dispatch with the stand-in KORVA, which ends each call at once: what
// the dispatcher itself costs per call (claim, files, start, record), and how
// many calls per second go through one SQLite worker and through two
// PostgreSQL workers.
#include <signal.h>

#include <algorithm>
#include <cstdio>

#include "bench/bench_support.h"
#include "korva-dispatch/base/iso_time.h"
#include "korva-dispatch/store/schema.h"
#include "tests/support/dispatch_site.h"

namespace {

using namespace dispatch_test;

// Collects the results of one dispatch run. The three step averages stay 0 unless the run had one
// worker with one modem and the attempt and log counts match.
struct Run {
  double seconds = 0;   // first call's start to last call's end
  double korva_ms = 0;  // the stand-in's own time, all calls
  // Counts the rows in attempts, not the alerts submitted.
  size_t calls = 0;
  // True only if every alert reached 'acknowledged' within the 600 wait.
  bool complete = false;
  // With one modem, the average of each step between two stand-in runs.
  double start_ms = 0, end_ms = 0, between_ms = 0;
};

// `calls` alerts of one number each, acknowledged at the first call, through
// `workers` workers of `modems` modems each.
Run run(const std::string& url, int calls, int workers, int modems) {
  Site site(url);
  site.script("* $*$ 0\n");
  {
    // All alerts are submitted in one batch before any worker starts, so the workers begin with a
    // full queue. Each alert has the number 0123456 and a 2000-byte message of 0x7f bytes.
    auto db = open_migrated(url);
    std::vector<dispatch::NewAlert> alerts(static_cast<size_t>(calls));
    for (auto& a : alerts) {
      a.calls = {"0123456"};
      a.message = std::string(2000, '\x7f');
    }
    [[maybe_unused]] auto ids = dispatch::AlertStore(*db).submit_all(alerts, dispatch::now_ms());
  }
  std::vector<std::unique_ptr<Child>> running;
  // Each worker gets its own modem directories, named M<worker>_<modem>, so no two workers share a
  // modem.
  for (int w = 0; w < workers; ++w) {
    std::vector<std::string> dirs;
    for (int m = 0; m < modems; ++m)
      dirs.push_back(site.modem("M" + std::to_string(w) + "_" + std::to_string(m)));
    running.push_back(site.serve(dirs));
  }
  // A separate connection is opened to poll progress while the workers run.
  auto db = ok(dispatch::open_db(url));
  Run r;
  r.complete = wait_until(
      [&] {
        const auto rows = db->query("SELECT COUNT(*) FROM alerts WHERE state = 'acknowledged'");
        return dispatch::as_int(rows[0][0]) == calls;
      },
      600);
  // Every worker is signalled before any wait begins, so they shut down together rather than one
  // after another.
  for (auto& w : running) w->signal(SIGTERM);
  for (auto& w : running) w->wait(60);
  // seconds spans from the earliest attempt start to the latest attempt end. For example, start
  // 1000 and end 4600 give 3.6 s.
  const auto rows = db->query("SELECT MIN(start_ms), MAX(end_ms), COUNT(*) FROM attempts");
  r.seconds =
      static_cast<double>(dispatch::as_int(rows[0][1]) - dispatch::as_int(rows[0][0])) / 1000;
  r.calls = static_cast<size_t>(dispatch::as_int(rows[0][2]));
  const auto logged = read_call_log(site.log());
  for (const auto& c : logged) r.korva_ms += static_cast<double>(c.end_ms - c.start_ms);
  const auto attempts = db->query("SELECT start_ms, end_ms FROM attempts ORDER BY start_ms");
  // The i-th attempt by start time is paired with the i-th call-log entry. This pairing holds only
  // when calls run one after another, which is why it needs a single modem. start_ms and end_ms
  // are averaged over n, and between_ms over the n - 1 gaps.
  if (workers * modems == 1 && attempts.size() == logged.size() && logged.size() > 1) {
    const double n = static_cast<double>(logged.size());
    for (size_t i = 0; i < logged.size(); ++i) {
      const int64_t start = dispatch::as_int(attempts[i][0]),
                    end = dispatch::as_int(attempts[i][1]);
      r.start_ms += static_cast<double>(logged[i].start_ms - start) / n;
      r.end_ms += static_cast<double>(end - logged[i].end_ms) / n;
      if (i + 1 < logged.size())
        r.between_ms += static_cast<double>(dispatch::as_int(attempts[i + 1][0]) - end) / (n - 1);
    }
  }
  return r;
}

// Calls per second over the run's span, or 0 for a zero span. Met only for a complete run of at
// least 5 per second.
void throughput(const std::string& label, const Run& r) {
  const double per_s = r.seconds > 0 ? static_cast<double>(r.calls) / r.seconds : 0;
  bench::figure(label, per_s, "calls/s", 1, ">= 5/s (aim 100/s)", r.complete && per_s >= 5);
}

}  // namespace

int main(int argc, char** argv) {
  auto o = bench::options(argc, argv, {{"calls", 1000}, {"modems", 8}, {"overhead", 300}},
                          "[--calls=1000] [--modems=8] [--overhead=300]");
  const int calls = static_cast<int>(o["calls"]), modems = static_cast<int>(o["modems"]);

  bench::heading("korva-dispatch with the stand-in KORVA");
  if (o["overhead"] > 0) {
    TempDir dir;
    const int n = static_cast<int>(o["overhead"]);
    const Run r = run("sqlite:" + dir.at("alerts.db"), n, 1, 1);
    const double per_call = r.seconds * 1000 / n;
    const double overhead = (r.seconds * 1000 - r.korva_ms) / n;
    bench::figure("dispatch overhead per call (SQLite, 1 modem)", overhead, "ms", 2, "< 20 ms",
                  r.complete && overhead < 20);
    char text[160];
    std::snprintf(text, sizeof text,
                  "%d calls one after another: %.2f ms per call, of which the stand-in ran %.2f ms",
                  n, per_call, r.korva_ms / n);
    bench::note(text);
    std::snprintf(text, sizeof text,
                  "claimed to KORVA running %.2f ms, KORVA done to recorded %.2f ms, recorded "
                  "to next claim %.2f ms",
                  r.start_ms, r.end_ms, r.between_ms);
    bench::note(text);
  }
  if (calls > 0) {
    TempDir dir;
    const Run r = run("sqlite:" + dir.at("alerts.db"), calls, 1, modems);
    throughput("SQLite, 1 worker x " + std::to_string(modems) + " modems", r);
    PgCluster& cluster = shared_cluster();
    // An empty cluster URL means PostgreSQL is unavailable; the cluster's reason is printed and
    // that part is skipped.
    if (cluster.url().empty()) {
      bench::note("PostgreSQL skipped: " + cluster.skip_reason());
    } else {
      // Each PostgreSQL run gets a new database named from "bench", shared by two workers.
      const Run p = run(cluster.new_database("bench"), calls, 2, modems);
      throughput("PostgreSQL, 2 workers x " + std::to_string(modems) + " modems", p);
    }
  }
  return 0;
}
