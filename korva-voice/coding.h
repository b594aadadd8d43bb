#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The sample codings a voice file can hold; the user names one, since the
// modem's compression numbers do not say which coding they mean.
enum class Coding { u8, s8, ulaw, alaw, s16le };

[[nodiscard]] std::optional<Coding> parse_coding(std::string_view name);
[[nodiscard]] const char* coding_name(Coding c);
[[nodiscard]] int bytes_per_sample(Coding c);
// The 8-bit linear codings are dithered when coded.
[[nodiscard]] bool is_dithered(Coding c);

// The quantisation levels of a coding: the value of each code, and the codes
// in order of value, so that the nearest level is a binary search.
class Levels {
 public:
  explicit Levels(Coding c);
  Coding coding() const { return coding_; }
  // Value in [-1, 1) of a code (for 16 bit, the little-endian bytes as one number).
  float value(uint32_t code) const { return value_[code]; }
  // Index into the ordered levels of the level nearest to `x`.
  [[nodiscard]] size_t nearest(float x) const;
  size_t count() const { return order_.size(); }
  uint32_t code_at(size_t index) const { return order_[index]; }
  float value_at(size_t index) const { return value_[order_[index]]; }
  // The code's bytes in stream order.
  void put(uint32_t code, std::vector<uint8_t>& out) const;
  // The code of the sample whose bytes start at `p`.
  [[nodiscard]] uint32_t code_of(const uint8_t* p) const;
  // The value of silence's code (the trailer of prompt files).
  [[nodiscard]] uint32_t silence_code() const;

 private:
  Coding coding_;
  float linear_scale_ = 0;  // linear codings: levels per unit, their index found directly
  std::vector<float> value_;
  std::vector<uint32_t> order_;
};

// Decodes whole samples of a data stream (a trailing partial sample is dropped).
[[nodiscard]] std::vector<float> decode(const Levels& levels, const std::vector<uint8_t>& data);
// The same as 16-bit samples (every coding's levels are exact in 16 bit).
[[nodiscard]] std::vector<int16_t> decode_pcm16(const Levels& levels,
                                                const std::vector<uint8_t>& data);
[[nodiscard]] std::vector<int16_t> decode_pcm16(const Levels& levels, const uint8_t* data,
                                                size_t size);

}  // namespace kv
