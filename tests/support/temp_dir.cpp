/*
 * Implements TempDir, a folder made by mkdtemp and removed with remove_all at destruction, whose
 * helpers act on names inside it, and WorkingDir, which makes such a folder the working directory
 * and puts the old one back when it goes. Writes and folder creation throw on failure; remove and
 * the destructor ignore errors.
 */
#include "tests/support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testkit {

namespace fs = std::filesystem;

namespace {

void write_all(const std::string& path, const char* data, size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data, static_cast<std::streamsize>(size));
  if (!f) throw std::runtime_error("cannot write " + path);
}

}  // namespace

TempDir::TempDir(const std::string& prefix, const char* keep_env) : keep_env_(keep_env) {
  std::string tmpl = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the six X's in place, which is why tmpl is a writable string, and creates the
  // folder.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + tmpl);
  path_ = tmpl;
}

TempDir::~TempDir() {
  // A null keep_env_ never keeps the folder; a variable set even to the empty string does.
  if (keep_env_ && std::getenv(keep_env_)) {
    std::printf("(kept %s)\n", path_.c_str());
    return;
  }
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
  write_all(at(name), bytes.data(), bytes.size());
}

void TempDir::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  write_all(at(name), reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void TempDir::make_dir(const std::string& name) const {
  std::error_code ec;
  fs::create_directories(at(name), ec);
  if (ec) throw std::runtime_error("cannot make " + at(name) + ": " + ec.message());
}

// An existing entry of that name is unlinked first, since symlink fails when the name is taken.
void TempDir::link(const std::string& name, const std::string& target) const {
  ::unlink(at(name).c_str());
  if (symlink(target.c_str(), at(name).c_str()) != 0)
    throw std::runtime_error("cannot link " + name);
}

void TempDir::remove(const std::string& name) const {
  std::error_code ec;
  fs::remove_all(at(name), ec);
}

bool TempDir::exists(const std::string& name) const {
  struct stat st {};
  return lstat(at(name).c_str(), &st) == 0;
}

std::string TempDir::read(const std::string& name) const {
  std::ifstream f(at(name), std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<uint8_t> TempDir::read_bytes(const std::string& name) const {
  const std::string s = read(name);
  return {s.begin(), s.end()};
}

std::vector<std::string> TempDir::list() const {
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that cannot be listed gives an empty list rather than throwing.
  for (const auto& e : fs::directory_iterator(path_, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// dir_ is declared before old_, so the folder exists before the current directory is saved and
// changed.
WorkingDir::WorkingDir(const std::string& prefix) : dir_(prefix), old_(fs::current_path()) {
  fs::current_path(dir_.path());
}

// The old directory is restored in the body, before dir_ is destroyed, so the folder is no longer
// the working directory when it is removed.
WorkingDir::~WorkingDir() {
  std::error_code ec;
  fs::current_path(old_, ec);
}

void WorkingDir::write(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

std::string WorkingDir::read(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool WorkingDir::exists(const std::string& name) { return fs::exists(name); }

}  // namespace testkit
