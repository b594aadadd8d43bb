#include "korva/voice/record_scan.h"

#include "korva/core/link_state.h"
#include "korva/core/voice_buffer.h"

namespace korva {

ScanResult scan_recording(uint8_t* data, size_t received, bool hash_family) {
  ScanResult r;
  const size_t limit = kVoiceLimit;
  size_t i = 0;
  bool ended = false;
  // Positions up to and including the limit; a pair is taken whole, so the
  // second byte of DLE DLE never starts an event.
  while (i <= limit && i < received) {
    if (data[i] != DLE || i + 1 >= received) {
      ++i;
      continue;
    }
    const uint8_t code = data[i + 1];
    if (code == ETX) {
      data[i + 1] = 'a';
    } else if (code == '#' || (hash_family && (code == 'q' || code == 's'))) {
      r.length = static_cast<int>(i);
      r.event = static_cast<char>(code);
      ended = true;
      break;
    }
    i += 2;
  }
  if (!ended) r.length = static_cast<int>(received < limit ? received : limit);
  while (r.length > 0 && data[r.length - 1] == DLE) --r.length;
  return r;
}

}  // namespace korva
