// Linked into korva-voice.exe on Windows: standard output and error in binary
// mode before main runs, so that reports end their lines with "\n" as on
// Linux and a program reading them sees the same bytes.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {

[[maybe_unused]] const bool binary_streams = [] {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  return true;
}();

}  // namespace
