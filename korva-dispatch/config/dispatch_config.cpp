/*
 * Parses a TOML configuration into a DispatchConfig. Reader visits each top-level table and checks
 * every value's type, range and format. It records every problem with its source line instead of
 * stopping at the first, and keeps the defaults for any value it refuses. Names of call lists and
 * heartbeats are collected as they appear and resolved only after the whole file is read, so their
 * order in the file does not matter. parse_config then reports only the problem with the earliest
 * line, and load_config reads the file first.
 */
#include "korva-dispatch/config/dispatch_config.h"

#include <sys/stat.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>

#include "korva-dispatch/alert/alert_limits.h"
#include "korva-dispatch/alert/alert_request.h"
#include "korva-dispatch/alert/say_template.h"
#include "korva-dispatch/http/http_access.h"
#include "korva-dispatch/http/http_limit_fields.h"

namespace dispatch {
namespace {

// One week in seconds, 604800: the upper bound for gaps, redials and line checks.
constexpr int64_t kWeek = 7 * 24 * 3600;
// Thirty days in seconds, 2592000: the bound for reack and for heartbeat intervals.
constexpr int64_t kMonth = 30 * 24 * 3600;
// Thirty days in minutes, 43200: the longest silence a key may ask for.
constexpr int64_t kMaxSilenceMinutes = 30 * 24 * 60;
// A list's or heartbeat's name is part of a URL path (/alertmanager/LIST).
constexpr size_t kMaxName = 64;
// Longer than any entry KORVA collects before star.
constexpr size_t kMaxEntry = 60;
constexpr size_t kMaxVoice = 100;

// One refused value: the TOML source line where it sits and the message to show.
struct Problem {
  uint32_t line;
  std::string what;
};

// A name checked once every list and heartbeat is known.
struct Reference {
  // The line of the naming value, so an unresolved name is reported where it was written.
  uint32_t line;
  std::string at;  // the key that names it
  std::string name;
};

// Source lines come from toml++'s position data, for both values and keys.
uint32_t line_of(const toml::node& node) { return node.source().begin.line; }
uint32_t line_of(const toml::key& key) { return key.source().begin.line; }

// Only ASCII letters, digits, '-' and '_', from 1 to 64 characters, so the name can sit in a URL
// path unescaped.
bool valid_name(const std::string& name) {
  if (name.empty() || name.size() > kMaxName) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '_';
  });
}

// "{name}" fields, as the spoken text's templates take them; "{{" and "}}"
// are the braces themselves. A brace left open would otherwise be spoken.
bool valid_template(const std::string& text) { return check_template(text).ok(); }

// The keys typed before star, as KORVA reports them.
bool valid_entry(const std::string& entry) {
  // An empty entry is valid: it is star pressed alone. Otherwise only digits, '#' and 'A' to 'D',
  // at most 60.
  return entry.size() <= kMaxEntry && std::all_of(entry.begin(), entry.end(), [](char c) {
           return (c >= '0' && c <= '9') || c == '#' || (c >= 'A' && c <= 'D');
         });
}

// Accepts "acknowledge", "next" or "silence:MINUTES". "silence:90" gives a 90-minute silence,
// while "silence:0", "silence:" and "silence:1x" are refused.
std::optional<KeyAction> parse_action(const std::string& text) {
  if (text == "acknowledge") return KeyAction{KeyAction::Kind::acknowledge, 0};
  if (text == "next") return KeyAction{KeyAction::Kind::next, 0};
  const std::string prefix = "silence:";
  if (text.rfind(prefix, 0) != 0) return std::nullopt;
  const std::string digits = text.substr(prefix.size());
  // Six digits at most keeps stoll far from overflow; the minutes range is then checked against
  // the 30-day limit.
  if (digits.empty() || digits.size() > 6 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const int64_t minutes = std::stoll(digits);
  if (minutes < 1 || minutes > kMaxSilenceMinutes) return std::nullopt;
  return KeyAction{KeyAction::Kind::silence, minutes};
}

// A bare prefix is not enough: "sqlite:" alone fails, while "sqlite:x" passes.
bool has_prefix(const std::string& text, std::initializer_list<const char*> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const char* p) {
    return text.rfind(p, 0) == 0 && text.size() > strlen(p);
  });
}

// Reads the tables into `config`, keeping every problem with its line; the
// one reported is the first in the file, whatever order they were found in.
class Reader {
 public:
  // Writes straight into the caller's config; that config must outlive the Reader.
  explicit Reader(DispatchConfig& config) : c_(config) {}

  void read(const toml::table& root) {
    // The limits first: the lists are checked against them.
    if (const toml::node* http = root.get("http")) read_http(*http);
    for (auto&& [key, node] : root) {
      const std::string name(key.str());
      // [http] was already read above, so it is skipped in the loop.
      if (name == "http") continue;
      if (name == "database")
        read_database(node);
      else if (name == "modems")
        read_modems(node);
      else if (name == "line_checks")
        read_single_list(node, name, c_.routing.line_check_list);
      else if (name == "alertmanager")
        read_alertmanager(node);
      else if (name == "lists")
        read_lists(node);
      else if (name == "routes")
        read_routes(node);
      else if (name == "routes_default")
        read_single_list(node, name, c_.routing.default_list);
      else if (name == "heartbeats")
        read_heartbeats(node);
      else if (name == "serve")
        read_serve(node);
      else if (node.is_table())
        problem(line_of(key), "unknown table [" + name + "]");
      else if (node.is_array_of_tables())
        problem(line_of(key), "unknown table [[" + name + "]]");
      else
        problem(line_of(key), "unknown key " + name);
    }
    // Names are resolved only after every list and heartbeat is known, so a route may name a list
    // defined further down.
    check_references();
  }

  [[nodiscard]] std::optional<Problem> first() const {
    if (problems_.empty()) return std::nullopt;
    // min_element keeps the first of several equal lines, so problems on one line are reported in
    // the order they were found.
    return *std::min_element(problems_.begin(), problems_.end(),
                             [](const Problem& a, const Problem& b) { return a.line < b.line; });
  }

 private:
  void problem(uint32_t line, std::string what) { problems_.push_back({line, std::move(what)}); }

  // Any key a reader does not know is a problem, so a misspelled key cannot be silently ignored.
  void unknown(const toml::key& key, const std::string& at) {
    problem(line_of(key), "unknown key " + at);
  }

  // Records a problem for a value that is not a table and returns null, so the caller skips that
  // table's contents.
  const toml::table* table(const toml::node& node, const std::string& at) {
    if (const toml::table* t = node.as_table()) return t;
    problem(line_of(node), at + " must be a table ([" + at + "])");
    return nullptr;
  }

  // Each element of an array of tables, with its name "at[N]" (from 1).
  template <typename F>
  void each_table(const toml::node& node, const std::string& at, F&& f) {
    // An empty array or a mixed array is refused; after this check, every element is known to be a
    // table.
    const toml::array* array = node.as_array();
    if (!array || !array->is_array_of_tables()) {
      problem(line_of(node), at + " must be tables ([[" + at + "]])");
      return;
    }
    size_t n = 0;
    for (const toml::node& element : *array)
      f(*element.as_table(), at + "[" + std::to_string(++n) + "]");
  }

  std::optional<std::string> string(const toml::node& node, const std::string& at) {
    const auto* s = node.as_string();
    if (!s) {
      problem(line_of(node), at + " must be a string");
      return std::nullopt;
    }
    // An empty string is refused just as a wrong type is, so "" never stands for a given value.
    if (s->get().empty()) {
      problem(line_of(node), at + " must not be empty");
      return std::nullopt;
    }
    return s->get();
  }

  // Printable text within the configured length of a text to say.
  std::optional<std::string> text(const toml::node& node, const std::string& at) {
    auto s = string(node, at);
    if (!s) return s;
    if (!printable_text(*s)) {
      problem(line_of(node), at + " must be printable UTF-8 text (no control characters)");
      return std::nullopt;
    }
    // The length is counted in bytes against max_say, which [http] may already have changed.
    if (s->size() > c_.limits.alert.max_say) {
      problem(line_of(node), at + " is too long: " + std::to_string(s->size()) +
                                 " bytes (at most " + std::to_string(c_.limits.alert.max_say) +
                                 ")");
      return std::nullopt;
    }
    return s;
  }

  std::optional<std::string> template_text(const toml::node& node, const std::string& at) {
    // A template must first pass the text checks; the brace check only adds to them.
    auto s = text(node, at);
    if (s && !valid_template(*s)) {
      problem(line_of(node), at + " has a brace that opens no field: fields are {name} with "
                                  "letters, digits and _; {{ and }} are the braces themselves");
      return std::nullopt;
    }
    return s;
  }

  void whole(const toml::node& node, const std::string& at, long long min, long long max,
             int64_t& field) {
    const auto* i = node.as_integer();
    // Floats and out-of-range integers are refused, and the field then keeps its default.
    if (!i || i->get() < min || i->get() > max) {
      problem(line_of(node), at + " must be a whole number from " + std::to_string(min) + " to " +
                                 std::to_string(max));
      return;
    }
    field = i->get();
  }

  void boolean(const toml::node& node, const std::string& at, bool& field) {
    if (const auto* b = node.as_boolean())
      field = b->get();
    else
      problem(line_of(node), at + " must be true or false");
  }

  void read_http(const toml::node& node) {
    const toml::table* t = table(node, "http");
    if (!t) return;
    // The line where listen was written, kept so the loopback problem can point at it.
    std::optional<uint32_t> listen_line;
    for (auto&& [key, value] : *t) {
      const std::string name(key.str()), at = "http." + name;
      if (name == "listen") {
        c_.http_listen = string(value, at);
        listen_line = line_of(value);
        if (c_.http_listen && !parse_listen_address(*c_.http_listen)) {
          problem(line_of(value), at + " must be ADDRESS:PORT, not '" + *c_.http_listen + "'");
          // An unparsable address is dropped, so the loopback check below only dereferences a
          // parsed one.
          c_.http_listen.reset();
        }
      } else if (name == "token_file") {
        c_.token_file = string(value, at);
      } else if (name == "health_open") {
        boolean(value, at, c_.health_open);
      } else if (!read_limit(name, value, at)) {
        unknown(key, at);
      }
    }
    // A token file without a listen address is reported at the [http] table's own line.
    if (c_.token_file && !listen_line) problem(line_of(*t), "http.token_file needs http.listen");
    // Without a token, only a loopback listen address is accepted.
    if (c_.http_listen && !c_.token_file &&
        !is_loopback(parse_listen_address(*c_.http_listen)->host))
      // Anyone who reaches the port could make the modems call any number.
      problem(*listen_line, "http.listen " + *c_.http_listen +
                                " is not a loopback address: give http.token_file, or listen on "
                                "127.0.0.1 or ::1 (behind a TLS reverse proxy for remote clients)");
  }

  bool read_limit(const std::string& name, const toml::node& value, const std::string& at) {
    // The limit keys come from http_limit_fields, so each one is accepted here with its own range.
    for (const LimitField& f : http_limit_fields(c_.limits)) {
      if (name != f.key) continue;
      int64_t n = 0;
      const size_t before = problems_.size();
      whole(value, at, f.min, f.max, n);
      // A growing problem count means whole() refused the value, so the limit keeps its current
      // value.
      if (problems_.size() == before) f.set(n);
      return true;
    }
    return false;
  }

  void read_database(const toml::node& node) {
    const toml::table* t = table(node, "database");
    if (!t) return;
    for (auto&& [key, value] : *t) {
      const std::string name(key.str()), at = "database." + name;
      if (name != "url") {
        unknown(key, at);
        continue;
      }
      c_.db_url = string(value, at);
      if (c_.db_url && !has_prefix(*c_.db_url, {"sqlite:", "postgresql://", "postgres://"})) {
        problem(line_of(value), at + " must be sqlite:PATH or postgresql://...");
        c_.db_url.reset();
      }
    }
  }

  void read_modems(const toml::node& node) {
    each_table(node, "modems", [&](const toml::table& t, const std::string& at) {
      ModemEntry modem;
      for (auto&& [key, value] : t) {
        const std::string name(key.str()), field = at + "." + name;
        if (name == "dir") {
          modem.dir = string(value, field).value_or("");
          // A folder is compared only with the modems read before it, so the later duplicate is
          // the one reported.
          for (size_t i = 0; i < c_.modems.size(); ++i)
            if (!modem.dir.empty() && c_.modems[i].dir == modem.dir)
              // Two slots on one modem would make two calls on one line at once.
              problem(line_of(value),
                      field + " is the folder of modems[" + std::to_string(i + 1) + "] already");
        } else if (name == "line_check") {
          whole(value, field, 0, kWeek, modem.line_check_s);
        } else {
          unknown(key, field);
        }
      }
      // A modem without dir is still kept, with an empty folder, but the recorded problem makes
      // the whole configuration fail.
      if (!t.contains("dir")) problem(line_of(t), at + " needs dir (a KORVA working directory)");
      c_.modems.push_back(modem);
    });
  }

  void read_single_list(const toml::node& node, const std::string& at,
                        std::optional<std::string>& field) {
    // Shared by [line_checks] and [routes_default]: a table whose only key is list, naming a call
    // list.
    const toml::table* t = table(node, at);
    if (!t) return;
    for (auto&& [key, value] : *t) {
      const std::string name(key.str());
      if (name != "list") {
        unknown(key, at + "." + name);
        continue;
      }
      field = string(value, at + ".list");
      // The list name is checked later in check_references, once all [lists.*] tables are known.
      if (field) lists_named_.push_back({line_of(value), at + ".list", *field});
    }
    if (!t->contains("list")) problem(line_of(*t), at + " needs list (a call list's name)");
  }

  void read_alertmanager(const toml::node& node) {
    const toml::table* t = table(node, "alertmanager");
    if (!t) return;
    for (auto&& [key, value] : *t) {
      const std::string name(key.str()), at = "alertmanager." + name;
      if (name != "url") {
        unknown(key, at);
        continue;
      }
      c_.routing.alertmanager_url = string(value, at);
      if (c_.routing.alertmanager_url &&
          !has_prefix(*c_.routing.alertmanager_url, {"http://", "https://"})) {
        problem(line_of(value), at + " must be an http:// or https:// URL");
        c_.routing.alertmanager_url.reset();
      }
    }
  }

  void read_lists(const toml::node& node) {
    // [lists] must be a table whose sub-tables, one per list, hold each list's settings.
    const toml::table* lists = node.as_table();
    if (!lists) {
      problem(line_of(node), "lists must be tables ([lists.NAME])");
      return;
    }
    for (auto&& [key, value] : *lists) {
      CallList list;
      list.name = std::string(key.str());
      const std::string at = "lists." + list.name;
      // An invalid name is still read and stored, so problems inside its table are reported too.
      if (!valid_name(list.name))
        problem(line_of(key), at + ": a list's name is letters, digits, - and _ (at most " +
                                  std::to_string(kMaxName) + ")");
      const toml::table* t = table(value, at);
      if (!t) continue;
      read_list(*t, at, list);
      c_.routing.lists[list.name] = std::move(list);
    }
  }

  void read_list(const toml::table& t, const std::string& at, CallList& list) {
    for (auto&& [key, value] : t) {
      const std::string name(key.str()), field = at + "." + name;
      if (name == "numbers") {
        read_numbers(value, field, list.numbers);
      } else if (name == "rounds") {
        // The rounds limit comes from the configured limits, which is one reason [http] is read
        // first.
        whole(value, field, 1, c_.limits.alert.max_rounds, list.rounds);
      } else if (name == "gap") {
        whole(value, field, 0, kWeek, list.gap_s);
      } else if (name == "redial_after") {
        whole(value, field, 0, kWeek, list.redial_after_s);
      } else if (name == "until_acknowledged") {
        boolean(value, field, list.until_acknowledged);
      } else if (name == "reack") {
        whole(value, field, 0, kMonth, list.reack_s);
      } else if (name == "say_firing" || name == "say_resolved") {
        if (auto s = template_text(value, field))
          (name == "say_firing" ? list.say_firing : list.say_resolved) = *s;
      } else if (name == "voice") {
        list.voice = string(value, field);
        // A voice name is at most 100 bytes of printable text; it need not be a template.
        if (list.voice && (list.voice->size() > kMaxVoice || !printable_text(*list.voice))) {
          problem(line_of(value), field + " must be a voice name of at most " +
                                      std::to_string(kMaxVoice) + " printable characters");
          list.voice.reset();
        }
      } else if (name == "keys") {
        read_keys(value, field, list.keys);
      } else {
        unknown(key, field);
      }
    }
    if (!t.contains("numbers")) problem(line_of(t), at + " needs numbers (the numbers to call)");
  }

  void read_numbers(const toml::node& node, const std::string& at,
                    std::vector<std::string>& numbers) {
    const toml::array* array = node.as_array();
    // An empty array is refused along with a non-array.
    if (!array || array->empty()) {
      problem(line_of(node), at + " must be an array of one or more telephone numbers");
      return;
    }
    for (const toml::node& element : *array) {
      const auto* s = element.as_string();
      if (!s || !valid_number(s->get())) {
        problem(line_of(element),
                at + ": not a telephone number: " +
                    (s ? "'" + s->get() + "'" : std::string("not a string")) +
                    " (digits, * # + , and the dial modifiers W P T; at most 40)");
        // A bad number is reported and skipped, so the remaining numbers are still checked.
        continue;
      }
      numbers.push_back(s->get());
    }
    // The count covers every element, valid or not, against max_numbers.
    if (array->size() > c_.limits.alert.max_numbers)
      problem(line_of(node), at + ": too many numbers: " + std::to_string(array->size()) +
                                 " (at most " + std::to_string(c_.limits.alert.max_numbers) + ")");
  }

  void read_keys(const toml::node& node, const std::string& at,
                 std::map<std::string, KeyAction>& keys) {
    const toml::table* t = table(node, at);
    if (!t) return;
    for (auto&& [key, value] : *t) {
      // The entry is quoted in messages, so star alone shows as keys."".
      const std::string entry(key.str()), field = at + ".\"" + entry + "\"";
      if (!valid_entry(entry)) {
        problem(line_of(key), field +
                                  ": an entry is the keys typed before star (0-9, #, A-D; "
                                  "\"\" for star alone)");
        continue;
      }
      const auto* s = value.as_string();
      // A value that is not a string is reported with the same message as an unknown action.
      const auto action = s ? parse_action(s->get()) : std::nullopt;
      if (!action) {
        problem(line_of(value), field +
                                    " must be \"acknowledge\", \"next\" or \"silence:MINUTES\" "
                                    "(MINUTES from 1 to " +
                                    std::to_string(kMaxSilenceMinutes) + ")");
        continue;
      }
      keys[entry] = *action;
    }
  }

  void read_routes(const toml::node& node) {
    each_table(node, "routes", [&](const toml::table& t, const std::string& at) {
      Route route;
      for (auto&& [key, value] : t) {
        const std::string name(key.str()), field = at + "." + name;
        if (name == "receiver") {
          route.receiver = string(value, field);
        } else if (name == "labels") {
          // Every label value must be a non-empty string; each bad value is reported on its own.
          if (const toml::table* labels = table(value, field))
            for (auto&& [label, wanted] : *labels)
              if (auto s = string(wanted, field + "." + std::string(label.str())))
                route.labels[std::string(label.str())] = *s;
        } else if (name == "list") {
          route.list = string(value, field);
          if (route.list) lists_named_.push_back({line_of(value), field, *route.list});
        } else if (name == "heartbeat") {
          route.heartbeat = string(value, field);
          if (route.heartbeat)
            heartbeats_named_.push_back({line_of(value), field, *route.heartbeat});
        } else {
          unknown(key, field);
        }
      }
      // A route must match something, by receiver, labels or both.
      if (!t.contains("receiver") && !t.contains("labels"))
        problem(line_of(t), at + " needs receiver or labels (what it matches)");
      // Equal answers mean both list and heartbeat were given, or neither; each case is refused.
      if (t.contains("list") == t.contains("heartbeat"))
        problem(line_of(t), at + " needs either list or heartbeat (what it selects)");
      c_.routing.routes.push_back(std::move(route));
    });
  }

  void read_heartbeats(const toml::node& node) {
    each_table(node, "heartbeats", [&](const toml::table& t, const std::string& at) {
      Heartbeat beat;
      for (auto&& [key, value] : t) {
        const std::string name(key.str()), field = at + "." + name;
        if (name == "name") {
          beat.name = string(value, field).value_or("");
          if (!beat.name.empty() && !valid_name(beat.name))
            problem(line_of(value), field +
                                        ": a heartbeat's name is letters, digits, - and _ (at "
                                        "most " +
                                        std::to_string(kMaxName) + ")");
          // A name is compared only with the heartbeats before it, so the later duplicate is
          // reported.
          for (size_t i = 0; i < c_.routing.heartbeats.size(); ++i)
            if (!beat.name.empty() && c_.routing.heartbeats[i].name == beat.name)
              problem(line_of(value), field + ": the heartbeat '" + beat.name +
                                          "' is already heartbeats[" + std::to_string(i + 1) + "]");
        } else if (name == "every") {
          whole(value, field, 1, kMonth, beat.every_s);
        } else if (name == "list") {
          beat.list = string(value, field).value_or("");
          if (!beat.list.empty()) lists_named_.push_back({line_of(value), field, beat.list});
        } else if (name == "say") {
          beat.say = text(value, field).value_or("");
        } else {
          unknown(key, field);
        }
      }
      // Each missing key is reported separately, so a bare [[heartbeats]] table yields four
      // problems.
      for (const char* needed : {"name", "every", "list", "say"})
        if (!t.contains(needed)) problem(line_of(t), at + " needs " + needed);
      c_.routing.heartbeats.push_back(std::move(beat));
    });
  }

  void read_serve(const toml::node& node) {
    const toml::table* t = table(node, "serve");
    if (!t) return;
    for (auto&& [key, value] : *t) {
      const std::string name(key.str()), at = "serve." + name;
      if (name == "korva") {
        c_.korva = string(value, at);
        continue;
      }
      // Every serve key except korva is a whole number described by serve_numbers, which supplies
      // its range and the DispatchConfig member to set.
      const auto& numbers = serve_numbers();
      const auto it = std::find_if(numbers.begin(), numbers.end(),
                                   [&](const ServeNumber& n) { return name == n.key; });
      if (it == numbers.end())
        unknown(key, at);
      else
        whole(value, at, it->min, it->max, c_.*(it->in_config));
    }
  }

  void check_references() {
    // A name whose list was refused, or never written, is reported at the line that names it.
    for (const Reference& r : lists_named_)
      if (!c_.routing.lists.count(r.name))
        problem(r.line, r.at + " names no call list: '" + r.name + "' (give it a [lists." + r.name +
                            "] table)");
    for (const Reference& r : heartbeats_named_) {
      const auto& beats = c_.routing.heartbeats;
      if (std::none_of(beats.begin(), beats.end(),
                       [&](const Heartbeat& b) { return b.name == r.name; }))
        problem(r.line, r.at + " names no heartbeat: '" + r.name +
                            "' (give it a [[heartbeats]] "
                            "entry)");
    }
  }

  DispatchConfig& c_;
  std::vector<Problem> problems_;
  std::vector<Reference> lists_named_, heartbeats_named_;
};

}  // namespace

const std::vector<ServeNumber>& serve_numbers() {
  // Each entry gives two spellings, dashed and underscored, then a range, then the member it sets
  // in DispatchConfig and in ServeOptions. The vector is built once and shared by every caller.
  static const std::vector<ServeNumber> numbers = {
      {"lease", "lease", 1, 36500, &DispatchConfig::lease_s, &ServeOptions::lease_s},
      {"grace", "grace", 0, 36500, &DispatchConfig::grace_s, &ServeOptions::grace_s},
      {"retry-after", "retry_after", 0, 36500, &DispatchConfig::retry_s, &ServeOptions::retry_s},
      {"max-call", "max_call", 1, 36500, &DispatchConfig::max_call_s, &ServeOptions::max_call_s},
      {"keep-days", "keep_days", 0, 36500, &DispatchConfig::keep_days, &ServeOptions::keep_days},
  };
  return numbers;
}

Outcome<DispatchConfig> parse_config(const std::string& text, const std::string& path) {
  toml::table root;
  try {
    root = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    // A TOML syntax error stops parsing at once and is reported as PATH:LINE: description.
    return Failure{path + ":" + std::to_string(e.source().begin.line) + ": " +
                   std::string(e.description())};
  }
  DispatchConfig config;
  Reader reader(config);
  reader.read(root);
  // Values are never checked on a file that failed to parse. For a parsed file, only the earliest
  // problem is returned, and the config is discarded with it.
  if (const auto problem = reader.first())
    return Failure{path + ":" + std::to_string(problem->line) + ": " + problem->what};
  return config;
}

Outcome<DispatchConfig> load_config(const std::string& path) {
  struct stat st {};
  // A missing file or a denied stat is reported with errno's text.
  if (stat(path.c_str(), &st) != 0)
    return Failure{"cannot read " + path + ": " + std::strerror(errno)};
  // A folder opens as a stream and reads as nothing: an empty, valid file.
  if (!S_ISREG(st.st_mode)) return Failure{"cannot read " + path + ": not a file"};
  std::ifstream in(path, std::ios::binary);
  if (!in) return Failure{"cannot read " + path + ": " + std::strerror(errno)};
  const std::string text(std::istreambuf_iterator<char>(in), {});
  // bad() after reading marks a read error; reaching end of file does not count as one.
  if (in.bad()) return Failure{"cannot read " + path};
  return parse_config(text, path);
}

}  // namespace dispatch
