/*
 * Splits a fuzzer input into the program's arguments, an optional stop time and titled sections.
 * The header's first line holds blank-separated arguments, and each later line may only be "stop
 * <ms>". Each section starts with '@' at a line start, and its title line picks the parameters
 * text, a named file or modem script text. An unknown header line or title rejects the whole
 * input.
 */
#include "fuzz/whole_run/run_input.h"

#include <cstdlib>

namespace wholerun {

namespace {

std::vector<std::string> split_blanks(const std::string& line) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < line.size()) {
    const size_t end = line.find(' ', at);
    // An npos length takes the rest of the line; runs of blanks give empty words, which are
    // dropped.
    const std::string word = line.substr(at, end == std::string::npos ? end : end - at);
    if (!word.empty()) out.push_back(word);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

}  // namespace

std::string device_of(const RunInput& in) {
  // The device is the first argument past its first five characters; for example, "abcdeX1" gives
  // "X1", and a shorter argument gives an empty device.
  if (in.args.empty() || in.args[0].size() < 5) return "";
  return in.args[0].substr(5);
}

bool plain_file_name(const std::string& name) {
  if (name.empty() || name.size() > 100 || name[0] == '.') return false;
  for (char c : name)
    if (c == '/' || c == '\0' || c == '\n' || c == '\r') return false;
  return true;
}

bool parse_run_input(const std::string& text, RunInput& in) {
  // Section starts: the text's first byte when it is '@', and every "\n@".
  std::vector<size_t> starts;
  if (!text.empty() && text[0] == '@') starts.push_back(0);
  for (size_t at = text.find("\n@"); at != std::string::npos; at = text.find("\n@", at + 1))
    starts.push_back(at + 1);
  const std::string header = text.substr(0, starts.empty() ? text.size() : starts[0]);
  size_t line_end = header.find('\n');
  in.args = split_blanks(header.substr(0, line_end));
  for (const std::string& a : in.args)
    if (a.find('\0') != std::string::npos) return false;  // no argument holds a NUL
  while (line_end != std::string::npos && line_end + 1 < header.size()) {
    const size_t next = header.find('\n', line_end + 1);
    const std::string line =
        header.substr(line_end + 1, next == std::string::npos ? next : next - line_end - 1);
    if (line.rfind("stop ", 0) == 0) {
      // atoll reads text that is not a number as 0, and a later stop line overrides an earlier
      // one.
      const long long ms = std::atoll(line.c_str() + 5);
      if (ms < 0 || ms > 100'000'000) return false;
      in.stop_ms = ms;
    } else if (!line.empty()) {
      return false;
    }
    line_end = next;
  }
  const std::string device = device_of(in);
  for (size_t i = 0; i < starts.size(); ++i) {
    // begin skips the '@', and end stops before the newline in front of the next '@', so no body
    // holds that newline.
    const size_t begin = starts[i] + 1;
    const size_t end = i + 1 < starts.size() ? starts[i + 1] - 1 : text.size();
    const std::string section = text.substr(begin, end - begin);
    const size_t nl = section.find('\n');
    const std::string title = section.substr(0, nl);
    const std::string body = nl == std::string::npos ? std::string() : section.substr(nl + 1);
    if (title == "params") {
      in.has_params = true;
      in.params = body;
    } else if (title == "message") {
      in.files.emplace_back("korvin_" + device, body);
    } else if (title == "code") {
      in.files.emplace_back("code_" + device, body);
    } else if (title.rfind("file ", 0) == 0) {
      in.files.emplace_back(title.substr(5), body);
    } else if (title == "modem") {
      // Several modem sections are joined in order into one script.
      in.script += body;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace wholerun
