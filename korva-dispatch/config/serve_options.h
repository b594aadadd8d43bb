#pragma once
// What `serve` runs with, from its command line and its configuration file.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korva-dispatch/config/call_list.h"
#include "korva-dispatch/config/modem_conf.h"
#include "korva-dispatch/config/programs.h"
#include "korva-dispatch/http/http_access.h"
#include "korva-dispatch/http/http_limits.h"

namespace dispatch {

struct HttpSettings {
  std::string address_port;          // "ADDRESS:PORT"
  std::optional<BearerToken> token;  // none: loopback clients only
  HttpLimits limits;
  // The health endpoints answer without the token.
  bool health_open = false;
  Routing routing;
};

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

}  // namespace dispatch
