#pragma once
// Prometheus' text exposition format (version 0.0.4), written by hand: a few
// counters and gauges need no client library, and the distribution packages
// none for C++.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dispatch {

using Labels = std::vector<std::pair<std::string, std::string>>;

struct Sample {
  Labels labels;
  double value = 0;
};

enum class MetricType { counter, gauge };

// A label value with backslash, double quote and line feed escaped.
[[nodiscard]] std::string escape_label_value(std::string_view value);
// A HELP text with backslash and line feed escaped.
[[nodiscard]] std::string escape_help(std::string_view help);
// The shortest text that reads back as `value`; NaN, +Inf and -Inf as the
// format spells them.
[[nodiscard]] std::string format_value(double value);

// One page of metric families, each with its HELP and TYPE lines.
class MetricsText {
 public:
  void family(std::string_view name, MetricType type, std::string_view help,
              const std::vector<Sample>& samples);
  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace dispatch
