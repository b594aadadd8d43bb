#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv {

// A file written under a temporary name in its final directory and renamed
// into place by commit(); dropped when never committed.
class AtomicFile {
 public:
  // Throws std::runtime_error when the temporary file cannot be created.
  explicit AtomicFile(std::string path);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  const std::string& temp_path() const { return temp_; }
  // Renames the temporary file to the final name. Throws std::runtime_error.
  void commit();

 private:
  std::string path_, temp_;
  bool done_ = false;
};

// Writes bytes to `path` through a temporary name. Throws std::runtime_error.
void write_bytes_atomic(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace kv
