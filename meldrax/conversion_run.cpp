#include "meldrax/conversion_run.h"

#include <string>

namespace meldrax {

void run_conversion(SampleBuffer& sample_buffer, platform::Console& console,
                    const std::function<bool()>& stop_requested) {
  console.out(kBanner);
  for (std::string_view name : file_list) {
    if (stop_requested()) break;
    // A failed file has been reported; the run goes on with the next one.
    if (!convert_file(std::string(name), sample_buffer, console)) continue;
  }
  if (stop_requested()) console.out(kEndLine);
}

}  // namespace meldrax
