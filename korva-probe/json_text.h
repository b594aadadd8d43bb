#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace probe {

// A JSON string literal of `text`: quotes, backslashes and control characters
// escaped; bytes that are not valid UTF-8 become U+FFFD, so that any modem
// reply gives valid JSON.
[[nodiscard]] std::string json_string(std::string_view text);
// `text` as it may go to a terminal: control characters (but the line
// breaks, which are the report's own), DEL and the C1 controls escaped as in
// JSON (\r, \t, \u001b, ...), bytes that are not valid UTF-8 as \ufffd; so that
// a modem's text can neither clear nor retitle the terminal. Quotes and
// backslashes stay as they are.
[[nodiscard]] std::string terminal_text(std::string_view text);
[[nodiscard]] std::string json_strings(const std::vector<std::string>& texts);
[[nodiscard]] std::string json_numbers(const std::vector<int>& numbers);

}  // namespace probe
