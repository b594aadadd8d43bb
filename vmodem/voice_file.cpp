/*
 * Turns a voice file's DLE-escaped bytes into plain data and loads that data into a CallerStream
 * that plays once and then stops.
 */
#include "vmodem/voice_file.h"

#include <fstream>
#include <iterator>

namespace vmodem {

bool read_voice_file(const std::string& path, std::vector<uint8_t>& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::vector<uint8_t> raw((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  data.clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != 0x10) {
      data.push_back(raw[i]);
      continue;
    }
    // A DLE as the last byte has no code after it, so it is dropped and reading ends.
    if (i + 1 >= raw.size()) break;
    // The pre-increment consumes the code byte, so 41 10 10 42 yields 41 10 42.
    const uint8_t code = raw[++i];
    if (code == 0x03) break;
    if (code == 0x10) data.push_back(0x10);
    if (code == 0x1a) data.insert(data.end(), {0x10, 0x10});
  }
  return true;
}

bool load_caller_file(const std::string& path, CallerStream& stream) {
  std::vector<uint8_t> data;
  if (!read_voice_file(path, data)) return false;
  stream.pattern = data;
  // Said once: the event follows the last byte, then the stream stops.
  stream.event_at = static_cast<int64_t>(data.size());
  stream.stop_after = static_cast<int64_t>(data.size());
  // Both counts above use the size before this fallback, so an empty file leaves them at zero.
  if (data.empty()) stream.pattern = {0x80};  // an empty pattern would be the ramp
  return true;
}

}  // namespace vmodem
