#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/console.h"

namespace meldrax {

inline constexpr size_t kSampleBufferSize = 500000;

// Holds the whole of the file being converted; one buffer serves every file.
using SampleBuffer = std::array<uint8_t, kSampleBufferSize>;

// Converts the file `name` in place from mu-law to 8-bit linear samples.
// True when it was rewritten; every failure is reported on `console`. The
// converted bytes take the file's place only once they are written whole, so
// no failure and no end of the run leaves a prompt half converted.
[[nodiscard]] bool convert_file(const std::string& name, SampleBuffer& sample_buffer,
                                platform::Console& console);

}  // namespace meldrax
