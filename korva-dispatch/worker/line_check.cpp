#include "korva-dispatch/worker/line_check.h"

#include <sys/wait.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "korva-dispatch/worker/child_env.h"
#include "korva-dispatch/worker/korva_process.h"

namespace dispatch {
namespace {

// The reason in korva-probe's JSON report: the last line that is an object
// with one (its output may hold other lines before it).
std::string reported_reason(const std::string& log_path) {
  std::ifstream in(log_path);
  std::string reason;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] != '{') continue;
    const auto report = nlohmann::json::parse(line, nullptr, false);
    if (report.is_object() && report.contains("reason") && report["reason"].is_string() &&
        !report["reason"].get<std::string>().empty())
      reason = report["reason"].get<std::string>();
  }
  return reason;
}

}  // namespace

std::string line_check_log_path(const ModemConf& modem) {
  return modem.dir + "/korva-probe_" + modem.device + ".log";
}

Outcome<pid_t> start_line_check(const ModemConf& modem, const std::string& korva_probe) {
  // "--" first: a device that starts with a dash is still the device.
  return spawn(korva_probe, {"--json", "--", modem.device}, modem.dir, line_check_log_path(modem),
               child_environment(modem));
}

Outcome<void> line_check_result(const ModemConf& modem, int wait_status) {
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) return {};
  const std::string reason = reported_reason(line_check_log_path(modem));
  if (!reason.empty()) return Failure{reason};
  if (WIFSIGNALED(wait_status))
    return Failure{"korva-probe ended by signal " + std::to_string(WTERMSIG(wait_status))};
  const int code = WEXITSTATUS(wait_status);
  if (code == 127) return Failure{"korva-probe could not be started (exit 127)"};
  return Failure{"korva-probe exit " + std::to_string(code) + " (see korva-probe_" + modem.device +
                 ".log)"};
}

}  // namespace dispatch
