#pragma once
// Runs a test inside a fresh working directory, removed afterwards.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/korva-unit-XXXXXX";
    path_ = mkdtemp(tmpl);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~TempDir() {
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  static void write(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  static std::string read(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static bool exists(const std::string& name) { return std::filesystem::exists(name); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::filesystem::path old_;
};

// The eleven lines of a parameters file, with the usual values.
struct Params {
  std::string call_timeout = "30";
  std::string local_rounds = "1";
  std::string verify = "NO";
  std::string budget = "5";
  std::string line5 = "x";
  std::string no_star = "NO_STAR=NO";
  std::string compression = "STANDARD";
  std::string code = "NOCODE*";
  std::string line9 = "x";
  std::string entry_messages = "-IF=NO";
  std::string tone = "TONE=NO";
  std::string text() const {
    return call_timeout + "\n" + local_rounds + "\n" + verify + "\n" + budget + "\n" + line5 +
           "\n" + no_star + "\n" + compression + "\n" + code + "\n" + line9 + "\n" +
           entry_messages + "\n" + tone + "\n";
  }
};
