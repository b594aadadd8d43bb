/*
 * Maps coding names to the Coding enum and builds each coding's table of levels. For the 8-bit
 * codings, libsndfile decodes all 256 byte values from a buffer in memory; for s16le, every 16-bit
 * code is its own signed value. Levels keeps the values by code and the codes sorted by value.
 * nearest finds a level's index by arithmetic for the linear codings and by binary search for
 * mu-law and A-law. The encoder goes from nearest through code_at to put; decode and decode_pcm16
 * go back through code_of and value.
 */
#include "korva-voice/coding.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <stdexcept>

namespace kv {

namespace {

// The one table read by both parse_coding and coding_name.
struct Names {
  Coding coding;
  const char* name;
};
constexpr Names kNames[] = {{Coding::u8, "u8"},
                            {Coding::s8, "s8"},
                            {Coding::ulaw, "ulaw"},
                            {Coding::alaw, "alaw"},
                            {Coding::s16le, "s16le"}};

// A read-only memory file for libsndfile's virtual I/O.
struct MemoryFile {
  const uint8_t* data;
  sf_count_t size;
  // pos stays within [0, size]: mem_seek clamps it, and mem_read never moves it past the end.
  sf_count_t pos = 0;
};

sf_count_t mem_length(void* user) { return static_cast<MemoryFile*>(user)->size; }
sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
  auto* m = static_cast<MemoryFile*>(user);
  // SEEK_END counts from the size: an offset of -10 in 256 bytes gives 246. Seeks outside the
  // buffer are clamped to its ends.
  const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->size;
  m->pos = std::clamp<sf_count_t>(base + offset, 0, m->size);
  return m->pos;
}
sf_count_t mem_read(void* ptr, sf_count_t count, void* user) {
  auto* m = static_cast<MemoryFile*>(user);
  // A read past the end returns fewer bytes, and zero at the end.
  const sf_count_t n = std::min(count, m->size - m->pos);
  std::memcpy(ptr, m->data + m->pos, static_cast<size_t>(n));
  m->pos += n;
  return n;
}
// Writes are refused; the memory file is opened for reading only.
sf_count_t mem_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t mem_tell(void* user) { return static_cast<MemoryFile*>(user)->pos; }

// The values of all 256 codes of an 8-bit coding, as libsndfile decodes them.
std::vector<float> byte_coding_values(int subformat) {
  std::vector<uint8_t> codes(256);
  // The buffer holds the bytes 0 to 255 in order, so decoded sample i is the value of code i.
  std::iota(codes.begin(), codes.end(), 0);
  MemoryFile file{codes.data(), 256};
  SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_RAW | subformat;
  SNDFILE* sf = sf_open_virtual(&io, SFM_READ, &info, &file);
  if (!sf)
    throw std::runtime_error(std::string("cannot set up the coding: ") + sf_strerror(nullptr));
  std::vector<short> pcm(256);
  const sf_count_t got = sf_read_short(sf, pcm.data(), 256);
  sf_close(sf);
  if (got != 256) throw std::runtime_error("cannot set up the coding");
  std::vector<float> values(256);
  // Dividing by 32768 puts every value in [-1, 1): -32768 becomes -1.0.
  for (size_t i = 0; i < 256; ++i) values[i] = static_cast<float>(pcm[i]) / 32768.0f;
  return values;
}

}  // namespace

std::optional<Coding> parse_coding(std::string_view name) {
  for (const Names& n : kNames)
    if (name == n.name) return n.coding;
  return std::nullopt;
}

const char* coding_name(Coding c) {
  for (const Names& n : kNames)
    if (n.coding == c) return n.name;
  return "?";
}

int bytes_per_sample(Coding c) { return c == Coding::s16le ? 2 : 1; }

bool is_dithered(Coding c) { return c == Coding::u8 || c == Coding::s8; }

Levels::Levels(Coding c) : coding_(c) {
  switch (c) {
    case Coding::u8:
      value_ = byte_coding_values(SF_FORMAT_PCM_U8);
      break;
    case Coding::s8:
      value_ = byte_coding_values(SF_FORMAT_PCM_S8);
      break;
    case Coding::ulaw:
      value_ = byte_coding_values(SF_FORMAT_ULAW);
      break;
    case Coding::alaw:
      value_ = byte_coding_values(SF_FORMAT_ALAW);
      break;
    case Coding::s16le:
      value_.resize(65536);
      for (uint32_t code = 0; code < 65536; ++code)
        value_[code] = static_cast<float>(static_cast<int16_t>(code)) / 32768.0f;
      break;
  }
  // The linear codings get a scale so that nearest can compute the index. For mu-law and A-law it
  // stays 0, and nearest searches instead.
  if (c == Coding::u8 || c == Coding::s8) linear_scale_ = 128.0f;
  if (c == Coding::s16le) linear_scale_ = 32768.0f;
  order_.resize(value_.size());
  std::iota(order_.begin(), order_.end(), 0u);
  // Ties (mu-law's two zeros) keep the lower code first, so coding is repeatable.
  std::stable_sort(order_.begin(), order_.end(),
                   [this](uint32_t a, uint32_t b) { return value_[a] < value_[b]; });
}

size_t Levels::nearest(float x) const {
  if (linear_scale_ > 0) {
    const long last = static_cast<long>(order_.size()) - 1;
    const long half = static_cast<long>(order_.size() / 2);
    // For u8, x = 0.5 gives lround(64) + 128 = 192, clamped to [0, 255]. s16le uses 32768 for both
    // the scale and the half.
    return static_cast<size_t>(std::clamp(std::lround(x * linear_scale_) + half, 0L, last));
  }
  auto it = std::lower_bound(order_.begin(), order_.end(), x,
                             [this](uint32_t code, float v) { return value_[code] < v; });
  // Above the highest level, the top index is used.
  if (it == order_.end()) return order_.size() - 1;
  const size_t i = static_cast<size_t>(it - order_.begin());
  if (i == 0) return 0;
  // i is the first level at or above x. The closer of it and the level below wins, and a tie goes
  // to the lower one.
  return (x - value_at(i - 1) <= value_at(i) - x) ? i - 1 : i;
}

void Levels::put(uint32_t code, std::vector<uint8_t>& out) const {
  out.push_back(static_cast<uint8_t>(code & 0xff));
  // s16le is little-endian: the low byte goes first.
  if (coding_ == Coding::s16le) out.push_back(static_cast<uint8_t>(code >> 8));
}

uint32_t Levels::code_of(const uint8_t* p) const {
  return coding_ == Coding::s16le ? static_cast<uint32_t>(p[0] | (p[1] << 8)) : p[0];
}

uint32_t Levels::silence_code() const {
  // The highest code of value 0: 0xFF for mu-law, the usual silence byte.
  uint32_t best = code_at(nearest(0.0f));
  // The search starts from the level nearest 0 and keeps the code of smallest magnitude; among
  // equal values, the higher code wins.
  for (uint32_t code = 0; code < value_.size(); ++code)
    if (std::fabs(value_[code]) < std::fabs(value_[best]) ||
        (value_[code] == value_[best] && code > best))
      best = code;
  return best;
}

std::vector<float> decode(const Levels& levels, const std::vector<uint8_t>& data) {
  const size_t width = static_cast<size_t>(bytes_per_sample(levels.coding()));
  // The integer division drops a trailing odd byte of s16le data.
  std::vector<float> out(data.size() / width);
  for (size_t i = 0; i < out.size(); ++i) out[i] = levels.value(levels.code_of(&data[i * width]));
  return out;
}

}  // namespace kv

namespace kv {

std::vector<int16_t> decode_pcm16(const Levels& levels, const std::vector<uint8_t>& data) {
  return decode_pcm16(levels, data.data(), data.size());
}

std::vector<int16_t> decode_pcm16(const Levels& levels, const uint8_t* data, size_t size) {
  int16_t table[256];
  const bool bytes = bytes_per_sample(levels.coding()) == 1;
  // The 8-bit codings use a 256-entry table of 16-bit values; an s16le code is already the sample.
  if (bytes)
    for (uint32_t c = 0; c < 256; ++c) table[c] = static_cast<int16_t>(levels.value(c) * 32768.0f);
  const size_t width = bytes ? 1 : 2;
  std::vector<int16_t> out(size / width);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = bytes ? table[data[i]] : static_cast<int16_t>(levels.code_of(&data[i * 2]));
  return out;
}

}  // namespace kv
