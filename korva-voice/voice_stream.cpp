/*
 * Converts between raw voice data and the DLE-shielded stream the modem carries, and names the DLE
 * codes found in it. shield doubles each 0x10 and appends DLE ETX. Unshielder reverses that piece
 * by piece: a DLE that ends one feed waits in pending_dle_ for its code in the next. Other codes
 * are kept as events with the count of data bytes before them, and the first DLE ETX stops it.
 * unshield runs one Unshielder over a whole buffer; finish must follow the last feed for
 * dangling_dle to be set.
 */
#include "korva-voice/voice_stream.h"

#include <cstdio>
#include <cstring>

namespace kv {

std::vector<uint8_t> shield(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  // The reserve allows for one doubled byte in 64 plus the closing pair; more doubles only make
  // the vector grow.
  out.reserve(data.size() + data.size() / 64 + 2);
  for (uint8_t b : data) {
    out.push_back(b);
    if (b == kDle) out.push_back(kDle);
  }
  out.push_back(kDle);
  out.push_back(kEtx);
  return out;
}

bool Unshielder::feed(const uint8_t* p, size_t n, std::vector<uint8_t>& data) {
  size_t i = 0;
  while (i < n && !ended_) {
    if (!pending_dle_) {
      // Plain data up to the next DLE, in one piece.
      const void* dle = std::memchr(p + i, kDle, n - i);
      // With no DLE left, the rest of the piece is plain data; otherwise the DLE is consumed and
      // its code is read on the next pass or in the next feed.
      const size_t end = dle ? static_cast<size_t>(static_cast<const uint8_t*>(dle) - p) : n;
      data.insert(data.end(), p + i, p + end);
      data_count_ += end - i;
      i = end;
      if (i < n) pending_dle_ = true, ++i;
      continue;
    }
    const uint8_t code = p[i++];
    pending_dle_ = false;
    if (code == kDle) {
      data.push_back(kDle);
      ++data_count_;
    } else if (code == kSub) {
      data.insert(data.end(), {kDle, kDle});
      data_count_ += 2;
    } else if (code == kEtx) {
      // Nothing after the ETX is read or counted, so consumed stops at it.
      ended_ = true;
    } else {
      events_.push_back({data_count_, code});
    }
  }
  // Example: feeding 41 10 03 42 copies 0x41, ends at the ETX with i = 3, and leaves consumed at
  // 3.
  consumed_ += i;
  return !ended_;
}

void Unshielder::finish() {
  dangling_ = pending_dle_;
  pending_dle_ = false;
}

Unshielded unshield(const std::vector<uint8_t>& stream) {
  Unshielded u;
  u.data.reserve(stream.size());
  Unshielder reader;
  (void)reader.feed(stream.data(), stream.size(), u.data);
  reader.finish();
  u.events = reader.events();
  u.terminated = reader.terminated();
  u.consumed = reader.consumed();
  u.dangling_dle = reader.dangling_dle();
  return u;
}

double event_seconds(const StreamEvent& e, int bytes_per_sample, int rate) {
  // Partial samples are dropped first: data offset 2001 at 2 bytes per sample and 8000 Hz gives
  // 1000 samples, which is 0.125 s.
  return static_cast<double>(e.data_offset / static_cast<size_t>(bytes_per_sample)) / rate;
}

std::string event_name(uint8_t code) {
  if ((code >= '0' && code <= '9') || code == '*' || code == '#' || (code >= 'A' && code <= 'D'))
    return std::string("key ") + static_cast<char>(code);
  switch (code) {
    case 'a':
      return "end of data";  // KORVA's mark for a DLE ETX inside a recording
    case 'b':
      return "busy";
    case 'c':
      return "fax calling";
    case 'd':
      return "dial tone";
    case 'e':
      return "data calling";
    case 'f':
      return "data answer";
    case 'h':
      return "handset on hook";
    case 'H':
      return "handset off hook";
    case 'p':
      return "extension on hook";
    case 'P':
      return "extension off hook";
    case 't':
      return "handset off hook";
    case 'l':
      return "loop break";
    case 'q':
      return "quiet";
    case 's':
      return "silence";
    case 'R':
      return "ring";
    case 'r':
      return "ringback";
    case 'o':
      return "overrun";
    case 'u':
      return "underrun";
    case '/':
      return "key start";
    case '~':
      return "key end";
    default:
      break;
  }
  // Any other code is shown in hex, e.g. 0x7f becomes "code 0x7f".
  char text[16];
  std::snprintf(text, sizeof text, "code 0x%02x", code);
  return text;
}

std::string event_line(double seconds, uint8_t code) {
  char time[32];
  std::snprintf(time, sizeof time, "%.3f s  ", seconds);
  return time + event_name(code);
}

}  // namespace kv
