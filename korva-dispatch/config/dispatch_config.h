#pragma once
// The worker's configuration file (TOML): what `serve` takes on its command
// line, plus the call lists, routes and heartbeats that have no options.
// Read whole and checked before the worker claims anything.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korva-dispatch/base/outcome.h"
#include "korva-dispatch/config/call_list.h"
#include "korva-dispatch/config/serve_options.h"
#include "korva-dispatch/http/http_limits.h"

namespace dispatch {

// [[modems]]: a KORVA working directory (its modem.conf is read by serve).
struct ModemEntry {
  std::string dir;
  int64_t line_check_s = 0;  // between line checks while idle; 0: none
};

struct DispatchConfig {
  std::optional<std::string> db_url;       // [database] url
  std::optional<std::string> http_listen;  // [http] listen
  std::optional<std::string> token_file;   // [http] token_file
  bool health_open = false;                // [http] health_open
  HttpLimits limits;                       // [http] max_body ... max_say
  std::vector<ModemEntry> modems;          // [[modems]]
  std::optional<std::string> korva;        // [serve] korva
  // [serve] lease, grace, retry_after, max_call, keep_days
  int64_t lease_s = 30, grace_s = 10, retry_s = 10, max_call_s = 0, keep_days = 90;
  // [lists.NAME], [[routes]], [routes_default], [[heartbeats]], [alertmanager],
  // [line_checks]
  Routing routing;
};

// A whole-number setting of the worker with its command-line option, its key
// in [serve], and where it goes in the file's values and in ServeOptions.
struct ServeNumber {
  const char* option;
  const char* key;
  long long min, max;
  int64_t DispatchConfig::*in_config;
  int64_t ServeOptions::*in_options;
};
[[nodiscard]] const std::vector<ServeNumber>& serve_numbers();

// The file at `path`, or its first problem (the one nearest its start) as
// "PATH:LINE: what is wrong". Only the file is checked: the modem folders,
// the token file and KORVA it names are checked by serve.
[[nodiscard]] Outcome<DispatchConfig> load_config(const std::string& path);
// The same for text already read; `path` only names it in problems.
[[nodiscard]] Outcome<DispatchConfig> parse_config(const std::string& text,
                                                   const std::string& path);

}  // namespace dispatch
