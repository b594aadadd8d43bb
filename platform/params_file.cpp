#include "platform/params_file.h"

namespace platform {

namespace {

// The next character of a parameters file. Windows opens the file in text
// mode, where the C runtime has already turned CR LF into LF; elsewhere the
// same is done here, so that the CR never counts against the line length.
int next_params_char(std::FILE* f) {
  const int c = std::fgetc(f);
#ifndef _WIN32
  if (c == '\r') {
    const int after = std::fgetc(f);
    if (after == '\n') return '\n';
    if (after != EOF) std::ungetc(after, f);
  }
#endif
  return c;
}

}  // namespace

std::string read_params_line(std::FILE* f) {
  std::string line;
  while (line.size() < kParamsLineLimit) {
    const int c = next_params_char(f);
    if (c == EOF) break;
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  // The line is a C text: it ends at its first NUL.
  const size_t nul = line.find('\0');
  if (nul != std::string::npos) line.resize(nul);
  // A CR still standing before the LF (from CR CR LF) is dropped as well.
  if (line.size() >= 2 && line[line.size() - 1] == '\n' && line[line.size() - 2] == '\r')
    line.erase(line.size() - 2, 1);
  if (!line.empty()) line.pop_back();
  return line;
}

std::optional<std::vector<std::string>> read_params_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return std::nullopt;
  std::vector<std::string> lines;
  for (int i = 0; i < kParamsLines; ++i) lines.push_back(read_params_line(f));
  std::fclose(f);
  return lines;
}

}  // namespace platform
