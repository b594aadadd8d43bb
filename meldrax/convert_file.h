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
// True when it was rewritten; every failure is reported on `console`. A file
// is only opened for writing once it has been read whole and found to fit the
// buffer, so a failed read never empties it.
[[nodiscard]] bool convert_file(const std::string& name, SampleBuffer& sample_buffer,
                                platform::Console& console);

}  // namespace meldrax
