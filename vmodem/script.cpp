/*
 * Parses the script's key=value text into a Script. parse_script reads the lines in order, skips
 * blank lines and those starting with '#', splits each line at its first '=' and hands the trimmed
 * key and value to apply, which sets one field or returns an error text; the first error stops
 * parsing. Numbered event keys collect in EventParts until the end, when each event needs both
 * when and do before it is appended. The caller's Script is replaced only on success. A key given
 * twice keeps its last value.
 */
#include "vmodem/script.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "vmodem/voice_file.h"

namespace vmodem {

namespace {

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Splits on any run of whitespace, so extra spaces give no empty words.
std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

bool to_int(const std::string& s, int64_t lo, int64_t hi, int64_t& out) {
  // Eighteen characters hold at most 18 digits, below 10^18, so v * 10 cannot overflow; a lone "-"
  // and a leading '+' are refused.
  if (s.empty() || s.size() > 18) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
  }
  // The range test comes after the sign, so "-1" passes when lo is -1, as for stop_after.
  if (s[0] == '-') v = -v;
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

// Every caller's range fits in int, so the cast does not truncate.
bool to_int(const std::string& s, int64_t lo, int64_t hi, int& out) {
  int64_t v = 0;
  if (!to_int(s, lo, hi, v)) return false;
  out = static_cast<int>(v);
  return true;
}

// One or two hex digits in either case: "ff" gives 255, while "0x41" and "100" are refused.
bool to_hex_byte(const std::string& s, uint8_t& out) {
  if (s.empty() || s.size() > 2) return false;
  unsigned v = 0;
  for (char c : s) {
    const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                  : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                              : -1;
    if (d < 0) return false;
    v = v * 16 + static_cast<unsigned>(d);
  }
  out = static_cast<uint8_t>(v);
  return true;
}

// "none" or nothing stands for a reply that never comes.
std::string reply_text(const std::string& v) { return v == "none" ? std::string() : v; }

// One hour, the cap on every delay, gap and interval.
constexpr int64_t kMaxMs = 3600 * 1000;
// 2^40 bytes, the cap on every byte count and position.
constexpr int64_t kMaxBytes = int64_t{1} << 40;

bool parse_when(const std::string& v, Trigger& t) {
  const auto w = words(v);
  if (w.empty()) return false;
  if (w[0] == "start" && w.size() == 1) {
    t.kind = Trigger::Kind::start;
    return true;
  }
  if (w[0] == "command" && w.size() >= 2) {
    t.kind = Trigger::Kind::command;
    // The trimmed value starts with "command", so substr(7) leaves the rest with its inner spaces:
    // "command  ATD 123" gives "ATD 123".
    t.text = trim(trim(v).substr(7));
    return true;
  }
  if ((w[0] == "tx" || w[0] == "rx") && w.size() == 3) {
    t.kind = w[0] == "tx" ? Trigger::Kind::tx : Trigger::Kind::rx;
    // Example "rx 2 4000": the second reception, once 4000 bytes were sent on the line.
    return to_int(w[1], 1, 1000000, t.index) && to_int(w[2], 0, kMaxBytes, t.bytes);
  }
  return false;
}

bool parse_do(const std::string& v, Action& a) {
  const auto w = words(v);
  if (w.empty()) return false;
  if (w[0] == "keys" && w.size() == 2) {
    a.kind = Action::Kind::keys;
    a.codes = w[1];
    return true;
  }
  if (w[0] == "line" && w.size() >= 2) {
    a.kind = Action::Kind::line;
    // As for command triggers, substr(4) drops the word "line" and keeps the text's inner spaces.
    a.text = trim(trim(v).substr(4));
    return true;
  }
  if (w[0] == "flood" && w.size() == 3) {
    a.kind = Action::Kind::flood;
    // Example "flood 41 0" repeats byte 0x41 without end.
    return to_hex_byte(w[1], a.flood_byte) && to_int(w[2], 0, kMaxBytes, a.flood_count);
  }
  if (w[0] == "silence" && w.size() == 1) {
    a.kind = Action::Kind::silence;
    return true;
  }
  if (w[0] == "vanish" && w.size() == 1) {
    a.kind = Action::Kind::vanish;
    return true;
  }
  // Example "vanish recreate 500": the link is missing for 500 ms.
  if (w[0] == "vanish" && w.size() == 3 && w[1] == "recreate") {
    a.kind = Action::Kind::vanish;
    a.recreate = true;
    return to_int(w[2], 0, kMaxMs, a.recreate_delay_ms);
  }
  return false;
}

bool parse_pattern(const std::string& v, std::vector<uint8_t>& out) {
  const auto w = words(v);
  out.clear();
  // "ramp" leaves the pattern empty, which stands for 0, 1, ..., 255; "hex" with no bytes is
  // refused.
  if (w.size() == 1 && w[0] == "ramp") return true;
  if (w.size() < 2 || w[0] != "hex") return false;
  for (size_t i = 1; i < w.size(); ++i) {
    uint8_t b = 0;
    if (!to_hex_byte(w[i], b)) return false;
    out.push_back(b);
  }
  return true;
}

// Splits "rx.3.rate" into section "rx", number 3 and field "rate".
bool split_indexed(const std::string& key, std::string& section, int& n, std::string& field) {
  // The field is everything after the second dot and the number must lie in 1..1000000:
  // "event.2.when" gives event, 2, when, while "rx..rate" is refused.
  const size_t a = key.find('.');
  if (a == std::string::npos) return false;
  const size_t b = key.find('.', a + 1);
  if (b == std::string::npos) return false;
  section = key.substr(0, a);
  field = key.substr(b + 1);
  return to_int(key.substr(a + 1, b - a - 1), 1, 1000000, n);
}

// nth is kept apart and written into the trigger only at the end, so its line may come before or
// after `when`.
struct EventParts {
  Event event;
  bool has_when = false, has_do = false;
  int nth = 1;
};

// Applies one key; returns an error text, empty on success.
std::string apply(Script& s, std::map<int, EventParts>& events, const std::string& key,
                  const std::string& v) {
  const char* bad = "bad value";
  if (key == "mode") {
    if (v == "normal")
      s.answering = Answering::normal;
    else if (v == "silent")
      s.answering = Answering::silent;
    else if (v == "error")
      s.answering = Answering::error;
    else
      return bad;
    return "";
  }
  if (key == "echo") {
    if (v != "normal" && v != "never") return bad;
    s.echo_never = v == "never";
    return "";
  }
  if (key == "family") {
    if (v == "+" || v == "#")
      s.family = v;
    else if (v == "both")
      s.family = "+#";
    else
      return bad;
    return "";
  }
  if (key == "profile") return find_profile(v, s.profile) ? "" : bad;
  if (key == "ati3") {
    // Stored before the check, but an empty value fails the parse, so the script is discarded
    // anyway.
    s.model = v;
    return v.empty() ? bad : "";
  }
  if (key == "reset") {
    if (v != "normal" && v != "ignore") return bad;
    s.ignore_reset = v == "ignore";
    return "";
  }
  if (key == "reply_delay_ms") return to_int(v, 0, kMaxMs, s.reply_delay_ms) ? "" : bad;
  if (key == "tx.rate") return to_int(v, 0, 100000000, s.tx_rate) ? "" : bad;
  if (key == "answer") {
    s.answer = reply_text(v);
    return "";
  }
  if (key == "dial") {
    s.dial.result = reply_text(v);
    return "";
  }
  if (key == "dial.delay_ms") return to_int(v, 0, kMaxMs, s.dial.delay_ms) ? "" : bad;
  if (key == "dial.ringing") return to_int(v, 0, 1000, s.dial.ringing) ? "" : bad;
  if (key == "dial.ringing_gap_ms") return to_int(v, 0, kMaxMs, s.dial.ringing_gap_ms) ? "" : bad;
  if (key == "ring") {
    if (v != "on" && v != "off") return bad;
    s.ring.enabled = v == "on";
    return "";
  }
  if (key == "ring.after_command") {
    s.ring.after_command = v;
    return "";
  }
  if (key == "ring.delay_ms") return to_int(v, 0, kMaxMs, s.ring.delay_ms) ? "" : bad;
  // The interval must be at least 1 ms, while the first delay may be 0.
  if (key == "ring.interval_ms") return to_int(v, 1, kMaxMs, s.ring.interval_ms) ? "" : bad;
  if (key == "ring.count") return to_int(v, 0, 1000000, s.ring.count) ? "" : bad;

  std::string section, field;
  int n = 0;
  if (!split_indexed(key, section, n, field)) return "unknown key";
  if (section == "rx") {
    // operator[] creates the reception on its first key, with defaults for fields never given;
    // numbers need not be contiguous.
    CallerStream& c = s.receptions[n];
    if (field == "pattern") return parse_pattern(v, c.pattern) ? "" : bad;
    if (field == "file") return load_caller_file(v, c) ? "" : bad;
    if (field == "event") {
      // Any value other than "none" must be exactly one character.
      if (v == "none")
        c.event = 0;
      else if (v.size() == 1)
        c.event = v[0];
      else
        return bad;
      return "";
    }
    if (field == "event_at") return to_int(v, 0, kMaxBytes, c.event_at) ? "" : bad;
    // -1 is allowed and means the stream never stops.
    if (field == "stop_after") return to_int(v, -1, kMaxBytes, c.stop_after) ? "" : bad;
    if (field == "rate") return to_int(v, 0, 100000000, c.rate) ? "" : bad;
    return "unknown key";
  }
  if (section == "event") {
    EventParts& e = events[n];
    // The flag records whether the last `when` parsed; a failed one ends the parse anyway.
    if (field == "when") return (e.has_when = parse_when(v, e.event.when)) ? "" : bad;
    if (field == "do") return (e.has_do = parse_do(v, e.event.action)) ? "" : bad;
    if (field == "nth") return to_int(v, 1, 1000000, e.nth) ? "" : bad;
    // Neither parse_when nor parse_do sets delay_ms or gap_ms, so these keys may come in any order
    // relative to `when` and `do`.
    if (field == "delay_ms") return to_int(v, 0, kMaxMs, e.event.when.delay_ms) ? "" : bad;
    if (field == "gap_ms") return to_int(v, 0, kMaxMs, e.event.action.gap_ms) ? "" : bad;
    return "unknown key";
  }
  return "unknown key";
}

}  // namespace

bool parse_script(const std::string& text, Script& script, std::string& error) {
  Script s;
  std::map<int, EventParts> events;
  std::istringstream in(text);
  // Blank and comment lines are counted too, so "line N" matches the file's line numbers.
  int number = 0;
  for (std::string raw; std::getline(in, raw);) {
    ++number;
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#') continue;
    // Only the first '=' splits, so a value may itself contain '='.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      error = "line " + std::to_string(number) + ": expected key = value";
      return false;
    }
    const std::string key = trim(line.substr(0, eq));
    const std::string problem = apply(s, events, key, trim(line.substr(eq + 1)));
    if (!problem.empty()) {
      error = "line " + std::to_string(number) + ": " + problem + " (" + key + ")";
      return false;
    }
  }
  // std::map iterates by ascending number, so "event.10" comes after "event.2" whatever their
  // order in the file.
  for (auto& [n, e] : events) {
    if (!e.has_when || !e.has_do) {
      error = "event." + std::to_string(n) + ": needs both when and do";
      return false;
    }
    if (e.event.when.kind == Trigger::Kind::command) e.event.when.index = e.nth;
    s.events.push_back(e.event);
  }
  script = std::move(s);
  return true;
}

bool load_script(const std::string& path, Script& script, std::string& error) {
  // Binary mode keeps CR bytes, and trim removes the CR of CR LF line ends.
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    error = "cannot read " + path;
    return false;
  }
  std::ostringstream text;
  text << f.rdbuf();
  return parse_script(text.str(), script, error);
}

}  // namespace vmodem
