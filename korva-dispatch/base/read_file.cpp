/*
 * Reads a whole file in binary mode into a string, or gives nothing when the file cannot be
 * opened.
 */
#include "korva-dispatch/base/read_file.h"

#include <fstream>
#include <iterator>

namespace dispatch {

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace dispatch
