#include "korva-dispatch/alert/say_template.h"

#include <fmt/args.h>
#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace dispatch {
namespace {

bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

// The field names a template uses, each once; a failure for a brace fault.
// fmt would take {} and {0} as positions among the named fields, so only
// names are let through.
Outcome<std::vector<std::string>> field_names(const std::string& text) {
  std::vector<std::string> names;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '}') {
      if (i + 1 < text.size() && text[i + 1] == '}') {
        ++i;
        continue;
      }
      return Failure{"a '}' without its '{' at offset " + std::to_string(i) +
                     " (write '}}' for a brace)"};
    }
    if (text[i] != '{') continue;
    if (i + 1 < text.size() && text[i + 1] == '{') {
      ++i;
      continue;
    }
    const size_t start = i + 1;
    size_t end = start;
    while (end < text.size() && name_char(text[end])) ++end;
    const std::string name = text.substr(start, end - start);
    if (name.empty() || !name_start(name[0]))
      return Failure{"a field at offset " + std::to_string(i) +
                     " must be a name, as in {alertname} (write '{{' for a brace)"};
    size_t close = end;
    while (close < text.size() && text[close] != '}' && text[close] != '{') ++close;
    if (close >= text.size() || text[close] != '}')
      return Failure{"the field {" + name + " has no closing '}'"};
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    i = close;
  }
  return names;
}

std::string value_of(const std::string& name, const SayFields& fields) {
  if (name == "count") return std::to_string(fields.count);
  if (name == "status") return fields.status;
  if (const auto it = fields.labels.find(name); it != fields.labels.end()) return it->second;
  if (const auto it = fields.annotations.find(name); it != fields.annotations.end())
    return it->second;
  return "";
}

Outcome<std::string> fill(const std::string& text, const SayFields& fields) {
  const auto names = field_names(text);
  if (!names) return names.failure();
  // The store keeps a pointer to each name: `names` outlives it.
  fmt::dynamic_format_arg_store<fmt::format_context> args;
  for (const std::string& name : *names)
    args.push_back(fmt::arg(name.c_str(), value_of(name, fields)));
  try {
    return fmt::vformat(text, args);
  } catch (const fmt::format_error& e) {
    return Failure{std::string("not a valid template: ") + e.what()};
  }
}

bool is_space(char c) { return c == ' '; }
bool stray_mark(char c) {
  return c == ',' || c == '.' || c == ':' || c == ';' || c == '!' || c == '?';
}
bool pause_mark(char c) { return c == ',' || c == ':' || c == ';'; }
bool scheme_char(char c) { return name_char(c) || c == '+' || c == '-' || c == '.'; }

// Every scheme://... up to the next white space removed.
std::string without_urls(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t sep = text.find("://", i);
    if (sep == std::string::npos) break;
    size_t start = sep;
    while (start > i && scheme_char(text[start - 1])) --start;
    while (start < sep && !name_start(text[start])) ++start;  // a scheme starts with a letter
    size_t end = sep + 3;
    if (start == sep) {  // "://" with no scheme: kept as it is
      out.append(text, i, end - i);
      i = end;
      continue;
    }
    while (end < text.size() && static_cast<unsigned char>(text[end]) > ' ') ++end;
    out.append(text, i, start - i);
    i = end;
  }
  out.append(text, i, std::string::npos);
  return out;
}

// Control characters, and the UTF-8 line and paragraph separators and C1
// controls, become spaces: none of them can be spoken, and korva-voice's
// text must be printable.
std::string spaces_for_controls(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      out += ' ';
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      out += ' ';
      ++i;
    } else if (c == 0xe2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
      out += ' ';
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    size_t end = i;
    while (end < text.size() && !is_space(text[end])) ++end;
    if (end > i) words.push_back(text.substr(i, end - i));
    i = end;
  }
  return words;
}

bool only_marks(const std::string& word) {
  for (char c : word)
    if (!stray_mark(c)) return false;
  return true;
}

}  // namespace

Outcome<void> check_template(const std::string& text) {
  SayFields none;
  const auto filled = fill(text, none);
  if (!filled) return filled.failure();
  return {};
}

std::string speakable(const std::string& text) {
  // A word of punctuation alone is what an empty field left ("{a}: {b}."
  // without b): it joins the word before it, or goes when nothing is before.
  std::string out;
  for (const std::string& word : words_of(spaces_for_controls(without_urls(text)))) {
    if (!only_marks(word)) {
      if (!out.empty()) out += ' ';
      out += word;
    } else if (!out.empty()) {
      if (pause_mark(out.back()) || out.back() == '.')
        out.back() = word.back();
      else if (!stray_mark(out.back()))
        out += word.back();
    }
  }
  while (!out.empty() && pause_mark(out.back())) out.pop_back();
  return out;
}

std::string cut_at_word(const std::string& text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t cut = max_bytes;
  while (cut > 0 && text[cut] != ' ') --cut;
  if (cut == 0) {
    // One word longer than the limit: cut it where a UTF-8 sequence starts.
    cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  }
  std::string out = text.substr(0, cut);
  while (!out.empty() && (is_space(out.back()) || pause_mark(out.back()))) out.pop_back();
  return out;
}

std::string render_say(const std::string& text, const SayFields& fields, size_t max_bytes) {
  const auto filled = fill(text, fields);
  std::string out = filled ? speakable(*filled) : "";
  if (out.empty()) {
    if (fields.status == "resolved")
      out = "Alert resolved.";
    else
      out =
          fields.count == 1 ? "1 alert firing." : std::to_string(fields.count) + " alerts firing.";
  }
  return cut_at_word(out, max_bytes);
}

}  // namespace dispatch
