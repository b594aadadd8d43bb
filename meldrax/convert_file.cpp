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

  convert_buffer(std::span(sample_buffer.data(), n));
  // The converted bytes replace the file only once they are on disk whole, so
  // a failed write or an end of the run leaves either the old or the new prompt.
  switch (platform::replace_file_contents(name, std::span(sample_buffer.data(), n))) {
    case platform::ReplaceResult::replaced:
      break;
    case platform::ReplaceResult::not_writable:
      report(console, "Cannot open output file " + name);
      return false;
    case platform::ReplaceResult::write_failed:
      report(console, "Cannot write output file " + name);
      return false;
  }
  return true;
}

}  // namespace meldrax
