// The scan of a finished recording on arbitrary voice data.
#include <vector>

#include "korva/core/voice_buffer.h"
#include "korva/flows/answer_record.h"
#include "korva/voice/record_scan.h"
#include "korva/voice/voice_files.h"

using namespace korva;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t n = std::min(size - 1, static_cast<size_t>(kVoiceLimit + kRecordChunk - 1));
  // Exactly the bytes received: the sanitizer sees any read past them.
  std::vector<uint8_t> buffer(data + 1, data + 1 + n);
  const ScanResult r = scan_recording(buffer.data(), buffer.size(), data[0] & 1);
  if (r.length < 0 || static_cast<size_t>(r.length) > n || r.length > kVoiceLimit) __builtin_trap();
  if (r.length > 0 && buffer[r.length - 1] == 0x10) __builtin_trap();
  return 0;
}
