/*
 * Wraps filesystem queries with error codes so that none throws, and reads whole files in 64 KiB
 * chunks.
 */
#include "platform/files.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace platform {

bool is_directory(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::optional<std::vector<uint8_t>> read_file(const std::string& path, size_t max_bytes,
                                              size_t* total) {
  // An empty path or a directory yields nothing before any open is tried.
  if (path.empty() || is_directory(path)) return std::nullopt;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  std::vector<uint8_t> data;
  size_t count = 0;
  uint8_t chunk[65536];
  for (;;) {
    const size_t n = std::fread(chunk, 1, sizeof chunk, f);
    if (n == 0) break;  // end of file; a read error ends the file as its end would
    // Bytes past max_bytes are counted but not kept: max 100 with a 150-byte file keeps 100 and
    // sets total to 150.
    const size_t keep = data.size() < max_bytes ? std::min(n, max_bytes - data.size()) : 0;
    data.insert(data.end(), chunk, chunk + keep);
    count += n;
  }
  std::fclose(f);
  if (total) *total = count;
  return data;
}

bool remove_file(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  // A missing file leaves no error code, so it counts as removed.
  return !ec;
}

}  // namespace platform
