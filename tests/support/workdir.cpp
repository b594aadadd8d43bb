/*
 * Implements Workdir, a fresh folder under the system's temporary folder with helpers that write,
 * read, link, list and remove entries by names inside it; the destructor removes it with its
 * content unless the variable named by keep_env_ is set. Failing writes, folder creation and links
 * throw std::runtime_error; remove and the destructor ignore errors.
 */
#include "tests/support/workdir.h"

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
  // The file is truncated first, and the stream's state after the write reports a failed open as
  // well as a failed write.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data, static_cast<std::streamsize>(size));
  if (!f) throw std::runtime_error("cannot write " + path);
}

}  // namespace

Workdir::Workdir(const std::string& prefix, const char* keep_env) : keep_env_(keep_env) {
  // mkdtemp replaces the trailing X's in the string's own buffer and makes the folder, so path_
  // ends up as the name it chose.
  std::string tmpl = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + tmpl);
  path_ = tmpl;
}

Workdir::~Workdir() {
  if (std::getenv(keep_env_)) {
    std::printf("(kept %s)\n", path_.c_str());
    return;
  }
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void Workdir::write(const std::string& name, const std::string& bytes) const {
  write_all(at(name), bytes.data(), bytes.size());
}

void Workdir::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  write_all(at(name), reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void Workdir::make_dir(const std::string& name) const {
  std::error_code ec;
  fs::create_directories(at(name), ec);
  if (ec) throw std::runtime_error("cannot make " + at(name) + ": " + ec.message());
}

void Workdir::link(const std::string& name, const std::string& target) const {
  ::unlink(at(name).c_str());
  if (symlink(target.c_str(), at(name).c_str()) != 0)
    throw std::runtime_error("cannot link " + name);
}

void Workdir::remove(const std::string& name) const {
  std::error_code ec;
  fs::remove_all(at(name), ec);
}

bool Workdir::exists(const std::string& name) const {
  struct stat st {};
  // lstat does not follow a link, so a dangling link counts as existing.
  return lstat(at(name).c_str(), &st) == 0;
}

std::string Workdir::read(const std::string& name) const {
  // A missing file leaves the stream unopened and the result empty.
  std::ifstream f(at(name), std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<uint8_t> Workdir::read_bytes(const std::string& name) const {
  const std::string s = read(name);
  return {s.begin(), s.end()};
}

std::vector<std::string> Workdir::list() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(path_, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testkit
