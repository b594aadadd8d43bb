#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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

enum class ReplaceResult {
  replaced,
  not_writable,  // the file itself may not be written, or no new file can be made beside it
  write_failed,  // the new contents could not be written whole; the file is as it was
};

// Gives the existing file `path` the contents `bytes` without ever leaving it
// half written: they go to a new file in the same folder, which takes the
// place of `path` only once it is written whole and on disk. A failure, a
// full disk or an end of the process at any moment leaves either the old or
// the new contents under `path` (a killed run may leave the new file behind
// under a name of its own). A file that may not be written is left alone, as
// an in-place rewrite would leave it.
[[nodiscard]] ReplaceResult replace_file_contents(const std::string& path,
                                                  std::span<const uint8_t> bytes);

}  // namespace platform
