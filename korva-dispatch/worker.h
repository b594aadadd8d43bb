#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "korva-dispatch/http_api.h"
#include "korva-dispatch/korva_process.h"
#include "korva-dispatch/modem_conf.h"

namespace dispatch {

struct ServeOptions {
  std::string db_url;
  std::vector<ModemConf> modems;
  Programs programs;
  HttpSettings http;  // no address: no HTTP API
  Routing routing;    // call lists, routes, heartbeats (also given to the HTTP API)
  int64_t lease_s = 30;
  int64_t grace_s = 10;
  // After a run that reached nobody, the alert is due again this much later.
  int64_t retry_s = 10;
  // A run longer than this is ended (SIGTERM, SIGKILL after the grace);
  // 0: the longest run each modem's parameters file allows.
  int64_t max_call_s = 0;
  // Finished alerts are removed this many days after their last call; 0 never.
  int64_t keep_days = 90;
};

// Runs the worker until SIGINT or SIGTERM; returns the exit code.
[[nodiscard]] int serve(const ServeOptions& options);

}  // namespace dispatch
