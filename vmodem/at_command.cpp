/*
 * Splits what follows "AT" into AtCommand records and finds the "AT" prefix itself. A basic
 * command is one letter with trailing digits, and '&' takes one letter and digits. '+' or '#' take
 * a name and an optional "?", "=?" or "=value". S keeps its register text, and D takes the rest of
 * the line. Extended values go through read_value, which ends a value at ';' or at the next '+' or
 * '#' outside brackets.
 */
#include "vmodem/at_command.h"

#include <cctype>

namespace vmodem {

namespace {

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
bool is_alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// These are the characters that may appear in an extended command name; the name ends at the first
// other character, such as '=' or '?'.
bool is_name_char(char c) {
  return is_alpha(c) || is_digit(c) || c == '!' || c == '%' || c == '-' || c == '.' || c == '/' ||
         c == ':' || c == '_';
}

// The value of an extended command runs to ';' or to the next command of the
// "#" family style, where commands follow each other without ';'.
size_t read_value(const std::string& s, size_t i, std::string& value) {
  // Inside quotes every character is kept as it is, blanks and ';' included, until the closing
  // quote.
  bool quoted = false;
  int depth = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (quoted) {
      value += c;
      if (c == '"') quoted = false;
      continue;
    }
    if (c == ';') break;
    // For example, "#CLS=8#VSM=?" ends the value "8" at the second '#', which then starts the next
    // command; a '+' or '#' inside brackets stays part of the value.
    if ((c == '+' || c == '#') && depth == 0) break;
    // Blanks outside quotes are dropped, so "1, 7200" becomes "1,7200".
    if (is_blank(c)) continue;
    if (c == '"') quoted = true;
    if (c == '[' || c == '(') ++depth;
    // A closing bracket with no opener is kept but never takes depth below zero.
    if ((c == ']' || c == ')') && depth > 0) --depth;
    value += c;
  }
  return i;
}

}  // namespace

// Returns the first 'A' that is followed by 'T' in either case; a line shorter than two characters
// gives npos.
size_t find_at_prefix(const std::string& line) {
  for (size_t i = 0; i + 1 < line.size(); ++i)
    if (upper(line[i]) == 'A' && upper(line[i + 1]) == 'T') return i;
  return std::string::npos;
}

bool split_commands(const std::string& body, std::vector<AtCommand>& out) {
  out.clear();
  size_t i = 0;
  while (i < body.size()) {
    const char c = body[i];
    if (is_blank(c) || c == ';') {
      ++i;
      continue;
    }
    AtCommand cmd;
    if (c == '+' || c == '#') {
      cmd.prefix = c;
      ++i;
      while (i < body.size() && is_name_char(body[i])) cmd.name += upper(body[i++]);
      // A '+' or '#' with no name after it makes the line malformed.
      if (cmd.name.empty()) return false;
      while (i < body.size() && is_blank(body[i])) ++i;
      // A '?' right after the name, blanks allowed, is a query without range.
      if (i < body.size() && body[i] == '?') {
        cmd.query = true;
        ++i;
      } else if (i < body.size() && body[i] == '=') {
        i = read_value(body, i + 1, cmd.value);
        // "=?" becomes a range query with an empty value; since blanks are dropped, "= ?" counts
        // the same.
        if (cmd.value == "?") {
          cmd.query = true;
          cmd.range = true;
          cmd.value.clear();
        }
      }
      out.push_back(cmd);
      continue;
    }
    if (c == '&') {
      // '&' must be followed by a letter, or the line is malformed.
      if (i + 1 >= body.size() || !is_alpha(body[i + 1])) return false;
      cmd.prefix = '&';
      cmd.name = upper(body[i + 1]);
      i += 2;
      while (i < body.size() && is_digit(body[i])) cmd.value += body[i++];
      out.push_back(cmd);
      continue;
    }
    // Any other character that is not a letter, such as a leading digit, makes the line malformed.
    if (!is_alpha(c)) return false;
    cmd.name = upper(c);
    ++i;
    if (cmd.name == "D") {
      // The dial string is everything up to the end of the line.
      cmd.value = body.substr(i);
      out.push_back(cmd);
      return true;
    }
    if (cmd.name == "S") {
      // S keeps digits, '=' and '?', so "S0=1" gives the value "0=1" and "S0?" is a query.
      while (i < body.size() && (is_digit(body[i]) || body[i] == '=' || body[i] == '?'))
        cmd.value += body[i++];
      cmd.query = cmd.value.find('?') != std::string::npos;
      out.push_back(cmd);
      continue;
    }
    while (i < body.size() && is_digit(body[i])) cmd.value += body[i++];
    out.push_back(cmd);
  }
  return true;
}

}  // namespace vmodem
