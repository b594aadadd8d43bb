// MELDRAX: converts the prompt files of the current directory in place from
// mu-law to 8-bit linear samples. Takes no arguments but --help and --version;
// always exits with 0.
#include <string>

#include "meldrax/conversion_run.h"
#include "meldrax/help_version.h"
#include "platform/console.h"
#include "platform/interrupt.h"

int main(int argc, char** argv) {
  if (const auto code = meldrax::answer_help_or_version(argc, argv)) return *code;
  // Never destroyed: its watcher thread may still look at it while the process ends.
  static platform::InterruptWatch* const watch = new platform::InterruptWatch();
  watch->start(std::string(meldrax::kEndLine), 0);
  // A signal only asks for a stop, which the run honours between files.
  watch->hold();
  platform::ignore_broken_pipe();

  platform::StdConsole console;
  static meldrax::SampleBuffer sample_buffer;
  meldrax::run_conversion(sample_buffer, console, [] { return watch->stop_requested(); });
  return 0;
}
