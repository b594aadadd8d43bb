#include "meldrax/convert_file.h"

#include <cstdio>
#include <span>
#include <string_view>

#include "meldrax/mulaw.h"
#include "platform/files.h"

namespace meldrax {
namespace {

void report(platform::Console& console, std::string_view text) {
  std::string line = "****  ";
  line += text;
  line += "  ****\n\r";
  console.out(line);
}

}  // namespace

bool convert_file(const std::string& name, SampleBuffer& sample_buffer,
                  platform::Console& console) {
  console.out("****  MELDRAX  Converting " + name + " to 8-BIT LINEAR voice format\n\r");

  // A directory opens for reading on POSIX, but it is no prompt file.
  std::FILE* in = platform::is_directory(name) ? nullptr : std::fopen(name.c_str(), "rb");
  if (!in) {
    report(console, "Cannot open input file " + name);
    return false;
  }
  const size_t n = std::fread(sample_buffer.data(), 1, sample_buffer.size(), in);
  // One byte past a full buffer means the file does not fit.
  const bool too_large = n == sample_buffer.size() && std::fgetc(in) != EOF;
  const bool read_failed = std::ferror(in) != 0;
  std::fclose(in);
  if (read_failed) {
    report(console, "Cannot open input file " + name);
    return false;
  }
  if (too_large) {
    report(console, "File " + name + " is larger than " + std::to_string(kSampleBufferSize) +
                        " bytes, left unchanged");
    return false;
  }

  std::FILE* out = std::fopen(name.c_str(), "wb");
  if (!out) {
    report(console, "Cannot open output file " + name);
    return false;
  }
  convert_buffer(std::span(sample_buffer.data(), n));
  const bool written = std::fwrite(sample_buffer.data(), 1, n, out) == n;
  // Buffered bytes reach the file only at the close, so its result counts too.
  const bool closed = std::fclose(out) == 0;
  if (!written || !closed) {
    report(console, "Cannot write output file " + name);
    return false;
  }
  return true;
}

}  // namespace meldrax
