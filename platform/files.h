#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Reads a whole file as bytes, keeping at most `max_bytes` of it; `total` gets
// the file's full length. Returns nothing when the file cannot be opened (a
// directory counts as such).
std::optional<std::vector<uint8_t>> read_file(const std::string& path, size_t max_bytes,
                                              size_t* total = nullptr);
// Deletes a file; a missing file is no error.
bool remove_file(const std::string& path);
bool is_directory(const std::string& path);
bool file_exists(const std::string& path);

}  // namespace platform
