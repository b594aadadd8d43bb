#include "korva-voice/voice_stream.h"

#include <cstdio>

namespace kv {

std::vector<uint8_t> shield(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  out.reserve(data.size() + data.size() / 64 + 2);
  for (uint8_t b : data) {
    out.push_back(b);
    if (b == kDle) out.push_back(kDle);
  }
  out.push_back(kDle);
  out.push_back(kEtx);
  return out;
}

Unshielded unshield(const std::vector<uint8_t>& stream) {
  Unshielded u;
  u.data.reserve(stream.size());
  size_t i = 0;
  while (i < stream.size()) {
    const uint8_t b = stream[i];
    if (b != kDle) {
      u.data.push_back(b);
      ++i;
      continue;
    }
    if (i + 1 >= stream.size()) {
      u.dangling_dle = true;
      ++i;
      break;
    }
    const uint8_t code = stream[i + 1];
    i += 2;
    if (code == kDle) {
      u.data.push_back(kDle);
    } else if (code == kSub) {
      u.data.push_back(kDle);
      u.data.push_back(kDle);
    } else if (code == kEtx) {
      u.terminated = true;
      break;
    } else {
      u.events.push_back({u.data.size(), code});
    }
  }
  u.consumed = i;
  return u;
}

double event_seconds(const StreamEvent& e, int bytes_per_sample, int rate) {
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
