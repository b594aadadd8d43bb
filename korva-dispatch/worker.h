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
  int64_t lease_s = 30;
  int64_t grace_s = 10;
};

// Runs the worker until SIGINT or SIGTERM; returns the exit code.
[[nodiscard]] int serve(const ServeOptions& options);

}  // namespace dispatch
