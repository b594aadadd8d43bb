#pragma once
// A fresh temporary working directory for a run of the real programs, removed
// with its content at the end unless an environment variable asks to keep it
// (to look at after a failure). Used by the end-to-end tests and the benchmarks.
#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

class Workdir {
 public:
  // `prefix` names the directory under the system's temporary folder; a set
  // `keep_env` keeps it. Throws std::runtime_error when none can be made.
  Workdir(const std::string& prefix, const char* keep_env);
  ~Workdir();
  Workdir(const Workdir&) = delete;
  Workdir& operator=(const Workdir&) = delete;

  const std::string& path() const { return path_; }
  std::string at(const std::string& name) const { return path_ + "/" + name; }

  // These throw std::runtime_error when the file system refuses.
  void write(const std::string& name, const std::string& bytes) const;
  void write(const std::string& name, const std::vector<uint8_t>& bytes) const;
  void make_dir(const std::string& name) const;
  // A symbolic link `name` in the directory pointing at `target`.
  void link(const std::string& name, const std::string& target) const;
  void remove(const std::string& name) const;

  bool exists(const std::string& name) const;       // a link counts even when dangling
  std::string read(const std::string& name) const;  // "" when missing
  std::vector<uint8_t> read_bytes(const std::string& name) const;
  std::vector<std::string> list() const;  // names, sorted

 private:
  std::string path_;
  const char* keep_env_;
};

}  // namespace testkit
