// The argument string and the parameters file on arbitrary text.
#include <cstdio>
#include <string>
#include <vector>

#include "korva/core/run_config.h"

using namespace korva;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  RunConfig cfg;
  // Shorter inputs skip the argument decoding; otherwise the first line is the argument when it
  // has at least 5 characters, else the whole text.
  if (text.size() >= static_cast<size_t>(kArgumentMinLength)) {
    decode_argument_string(
        text.substr(0, text.find('\n')).size() >= 5 ? text.substr(0, text.find('\n')) : text, cfg);
    build_device_paths(cfg);
  }
  // An empty input is opened with size 1, since fmemopen may refuse a zero size.
  std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size() ? text.size() : 1, "r");
  if (!f) return 0;
  std::vector<std::string> lines;
  // Eleven lines are read whatever the input holds, and each must stay within 78 characters.
  for (int i = 0; i < 11; ++i) {
    lines.push_back(read_params_line(f));
    if (lines.back().size() > 78) __builtin_trap();
  }
  std::fclose(f);
  apply_params_lines(lines, cfg);
  return 0;
}
