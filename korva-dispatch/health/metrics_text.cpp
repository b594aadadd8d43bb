/*
 * Builds one Prometheus text page: family appends a HELP line, a TYPE line and one line per sample
 * to text_, passing help text, label values and numbers through the escaping and formatting
 * helpers first, so the page grows with each call and text() returns all of it so far.
 */
#include "korva-dispatch/health/metrics_text.h"

#include <charconv>
#include <cmath>

namespace dispatch {

std::string escape_label_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string escape_help(std::string_view help) {
  std::string out;
  out.reserve(help.size());
  for (const char c : help) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string format_value(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Without a format argument to_chars writes the shortest text that reads back as the same
  // double; any error it reports comes out as NaN rather than a partial number.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc{}) return "NaN";
  return std::string(buf, end);
}

void MetricsText::family(std::string_view name, MetricType type, std::string_view help,
                         const std::vector<Sample>& samples) {
  const std::string n(name);
  text_ += "# HELP " + n + " " + escape_help(help) + "\n";
  text_ += "# TYPE " + n + (type == MetricType::counter ? " counter\n" : " gauge\n");
  for (const Sample& s : samples) {
    text_ += n;
    if (!s.labels.empty()) {
      text_ += '{';
      // Labels keep the order given, comma-separated, each value escaped but each name written as
      // is, giving lines such as name{device="ttyS0"} 3.
      for (size_t i = 0; i < s.labels.size(); ++i) {
        if (i > 0) text_ += ',';
        text_ += s.labels[i].first + "=\"" + escape_label_value(s.labels[i].second) + '"';
      }
      text_ += '}';
    }
    text_ += ' ' + format_value(s.value) + '\n';
  }
}

}  // namespace dispatch
