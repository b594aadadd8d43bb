#pragma once
// A fresh temporary folder, removed with its content at the end unless an
// environment variable asks to keep it (to look at after a failure).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testkit {

class TempDir {
 public:
  // `prefix` names the folder under the system's temporary folder; a set
  // `keep_env` keeps it. Throws std::runtime_error when none can be made.
  explicit TempDir(const std::string& prefix = "korva-test",
                   const char* keep_env = "KORVA_TEST_KEEP");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string at(const std::string& name) const { return path_ + "/" + name; }
  std::string operator/(const std::string& name) const { return at(name); }

  // These throw std::runtime_error when the file system refuses.
  void write(const std::string& name, const std::string& bytes) const;
  void write(const std::string& name, const std::vector<uint8_t>& bytes) const;
  void make_dir(const std::string& name) const;
  // A symbolic link `name` in the folder pointing at `target`.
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

// A fresh temporary folder that is the working directory while this lives,
// for code that opens its files by plain names.
class WorkingDir {
 public:
  explicit WorkingDir(const std::string& prefix = "korva-unit");
  ~WorkingDir();
  WorkingDir(const WorkingDir&) = delete;
  WorkingDir& operator=(const WorkingDir&) = delete;

  const std::string& path() const { return dir_.path(); }
  // Files by plain names, in the working directory.
  static void write(const std::string& name, const std::string& bytes);
  static std::string read(const std::string& name);  // "" when missing
  static bool exists(const std::string& name);

 private:
  TempDir dir_;
  std::filesystem::path old_;
};

}  // namespace testkit
