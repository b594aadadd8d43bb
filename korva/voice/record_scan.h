#pragma once
#include <cstddef>
#include <cstdint>

namespace korva {

struct ScanResult {
  int length = 0;  // bytes kept
  char event = 0;  // the code that ended the recording, or 0
};
// Finds the end event in `received` bytes (pairwise at every DLE), turns DLE ETX
// in the data into DLE 'a', and trims trailing DLE bytes.
ScanResult scan_recording(uint8_t* data, size_t received, bool hash_family);

}  // namespace korva
