// korva-probe: tells whether the modem on a port can run KORVA, and how to
// set KORVA up for it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "korva-probe/probe_options.h"
#include "korva-probe/probe_report.h"
#include "korva-probe/probe_run.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/serial_port.h"

#ifndef KORVA_VERSION
#define KORVA_VERSION "1.0.0"
#endif

int main(int argc, char** argv) {
  platform::ignore_broken_pipe();
  // Until the port is open nothing needs undoing: a signal ends the probe at once.
  static platform::InterruptWatch watch;
  watch.start("Interrupted.\n", probe::kExitInterrupted);
  platform::StdConsole console;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const probe::ParsedOptions parsed = probe::parse_options(args);
  if (!parsed.options) {
    console.err(probe::usage_error_text(parsed.error));
    std::_Exit(probe::kExitUsage);
  }
  if (parsed.options->version) {
    console.out("korva-probe " KORVA_VERSION "\n");
    std::_Exit(probe::kExitOk);
  }
  if (parsed.options->help) {
    console.out(probe::kHelp);
    std::_Exit(probe::kExitOk);
  }
  const auto port = platform::make_system_serial_port(&watch);
  const probe::ProbeResult result = probe::run_probe(*parsed.options, *port, watch);
  console.out(parsed.options->json ? probe::json_report(result) : probe::text_report(result));
  std::fflush(nullptr);
  // The watcher thread runs on; leave without waiting for it.
  std::_Exit(probe::exit_code_of(result));
}
