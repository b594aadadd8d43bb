/*
 * Entry point: answers --help, -h and --version before touching anything else, ignores broken
 * pipes, and starts the interrupt watch with the interrupt line and exit code. It then runs
 * korva_run with the system console, clock and serial port, and ends the process with its code.
 */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "korva/core/console_text.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/serial_port.h"
#include "korva/run/entry.h"
#include "korva/run/help_version.h"

int main(int argc, char** argv) {
  if (const auto code = korva::answer_help_or_version(argc, argv)) return *code;
  platform::ignore_broken_pipe();
  // The watch is static so that it outlives every other object in main; the clock and the port are
  // given its address.
  static platform::InterruptWatch watch;
  watch.start(korva::kInterruptLine, korva::kExitInterrupted);
  std::vector<std::string> args(argv + 1, argv + argc);
  platform::StdConsole console;
  platform::SystemClock clock(&watch);
  const auto port = platform::make_system_serial_port(&watch);
  const int code = korva::korva_run(args, console, clock, *port, watch);
  // std::_Exit does not flush stdio streams, so every output stream is flushed here first.
  std::fflush(nullptr);
  // The port stays open to the end, as the line release left it.
  std::_Exit(code);
}
