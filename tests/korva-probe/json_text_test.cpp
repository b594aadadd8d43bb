#include "korva-probe/json_text.h"

#include <gtest/gtest.h>

namespace probe {
namespace {

TEST(JsonString, EscapesWhatJsonRequires) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"line\r\nnext\t", "\"line\\r\\nnext\\t\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x10\x03\x7f", "\"\\u0010\\u0003\\u007f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},             // valid UTF-8 stays
      {"bad\xff\xc3", "\"bad\\ufffd\\ufffd\""},       // invalid bytes are replaced
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // a surrogate is no character
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},             // an overlong form neither
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(json_string(in), out);
}

// The text report escapes what a terminal would act on, as JSON does, but keeps
// its own line breaks, quotes and backslashes (a Windows port's path).
TEST(TerminalText, EscapesControlsOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain \"quoted\" \\\\.\\COM3", "plain \"quoted\" \\\\.\\COM3"},
      {"two\nlines", "two\nlines"},
      {"\x1b[2J\x1b]0;title\x07", "\\u001b[2J\\u001b]0;title\\u0007"},
      {"cr\rtab\t\x7f", "cr\\rtab\\t\\u007f"},
      {"csi\xc2\x9b"
       "1m",
       "csi\\u009b1m"},                                  // a C1 control as a character
      {"caf\xc3\xa9 \xc2\xa0", "caf\xc3\xa9 \xc2\xa0"},  // other characters stay
      {"bad\xff", "bad\\ufffd"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(terminal_text(in), out);
}

TEST(JsonString, ListsOfStringsAndNumbers) {
  EXPECT_EQ(json_strings({}), "[]");
  EXPECT_EQ(json_strings({"+", "#"}), "[\"+\",\"#\"]");
  EXPECT_EQ(json_numbers({7200, 8000}), "[7200,8000]");
}

}  // namespace
}  // namespace probe
