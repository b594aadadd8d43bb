#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv {

constexpr uint8_t kDle = 0x10;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kSub = 0x1a;
// KORVA's message buffer: a message, its closing DLE ETX included, fits in it.
constexpr size_t kMessageLimit = 500000;

// Data bytes as the modem takes them: every 0x10 doubled, DLE ETX at the end.
[[nodiscard]] std::vector<uint8_t> shield(const std::vector<uint8_t>& data);

// A DLE code in the stream that is not data: a key, a line event, KORVA's 'a'.
struct StreamEvent {
  size_t data_offset;  // data bytes before it
  uint8_t code;
};

// A voice stream read pair by pair: DLE DLE is one 0x10, DLE SUB two, the
// first DLE ETX ends the data, any other DLE code is an event.
struct Unshielded {
  std::vector<uint8_t> data;
  std::vector<StreamEvent> events;
  bool terminated = false;    // a DLE ETX ended the data
  size_t consumed = 0;        // stream bytes up to and including that DLE ETX
  bool dangling_dle = false;  // the stream ends in a DLE without its code
};
[[nodiscard]] Unshielded unshield(const std::vector<uint8_t>& stream);

// The same, fed piece by piece, so a long stream needs no buffer of its size.
class Unshielder {
 public:
  // Appends the data of `n` more stream bytes to `data`. False once a DLE
  // ETX has ended the data; later bytes are not looked at.
  bool feed(const uint8_t* p, size_t n, std::vector<uint8_t>& data);
  // The stream has ended: a DLE still waiting for its code is dangling.
  void finish();

  const std::vector<StreamEvent>& events() const { return events_; }
  bool terminated() const { return ended_; }
  bool dangling_dle() const { return dangling_; }
  size_t consumed() const { return consumed_; }

 private:
  bool pending_dle_ = false, ended_ = false, dangling_ = false;
  size_t consumed_ = 0, data_count_ = 0;
  std::vector<StreamEvent> events_;
};

// When the event came: the whole samples before it over the rate.
[[nodiscard]] double event_seconds(const StreamEvent& e, int bytes_per_sample, int rate);

// A short lowercase name of an event code: "key 5", "silence", "busy", ...
[[nodiscard]] std::string event_name(uint8_t code);
// "12.350 s  key 5"
[[nodiscard]] std::string event_line(double seconds, uint8_t code);

}  // namespace kv
