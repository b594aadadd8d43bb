/*
 * Escapes text for JSON and for a terminal through one routine, escaped, whose flag picks the
 * rules; json_string adds the quotes, and json_strings and json_numbers build arrays. Bytes from
 * 0x80 up are accepted only as whole sequences checked by utf8_length, which rejects overlong
 * forms, surrogates and code points past U+10FFFF.
 */
#include "korva-probe/json_text.h"

#include <cstdint>
#include <cstdio>

namespace probe {

namespace {

// Length of the valid UTF-8 sequence at `i`, 0 when there is none.
size_t utf8_length(std::string_view s, size_t i) {
  const auto b = static_cast<uint8_t>(s[i]);
  size_t n = 0;
  uint32_t min = 0;
  // Lead bytes C0, C1 and F5 to FF are rejected here, and `min` rejects overlong forms such as E0
  // 80 80.
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off at the end of the text is invalid.
  if (i + n > s.size()) return 0;
  // The mask keeps the payload bits of the lead byte: for n=2, 0xFF>>3 keeps the low five.
  uint32_t cp = b & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) {
    const auto c = static_cast<uint8_t>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Both escapings: JSON's, or the terminal's, which keeps quotes, backslashes
// and line breaks and also escapes the C1 controls.
std::string escaped(std::string_view text, bool json) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c >= 0x80) {
      const size_t n = utf8_length(text, i);
      // Each bad byte is replaced on its own, and scanning resumes at the next byte, so two bad
      // bytes give two escapes.
      if (n == 0) {
        out += "\\ufffd";
        ++i;
      } else if (!json && n == 2 && c == 0xC2 && static_cast<uint8_t>(text[i + 1]) < 0xA0) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<uint8_t>(text[i + 1]));
        out += buf;
        i += n;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        // In terminal mode quotes, backslashes and newlines pass unchanged; \r, \t, \b and \f are
        // escaped in both modes.
        out += json ? "\\\"" : "\"";
        break;
      case '\\':
        out += json ? "\\\\" : "\\";
        break;
      case '\n':
        out += json ? "\\n" : "\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out;
}

}  // namespace

std::string json_string(std::string_view text) { return "\"" + escaped(text, true) + "\""; }

std::string terminal_text(std::string_view text) { return escaped(text, false); }

std::string json_strings(const std::vector<std::string>& texts) {
  std::string out = "[";
  // {"a","b"} gives ["a","b"]; an empty list gives [].
  for (size_t i = 0; i < texts.size(); ++i) out += (i ? "," : "") + json_string(texts[i]);
  return out + "]";
}

std::string json_numbers(const std::vector<int>& numbers) {
  std::string out = "[";
  for (size_t i = 0; i < numbers.size(); ++i) out += (i ? "," : "") + std::to_string(numbers[i]);
  return out + "]";
}

}  // namespace probe
