#pragma once
// Which modems take calls: a modem whose runs keep ending without reaching
// anyone (no dial tone, a silent modem, a program that does not start) is
// rested for a back-off that doubles each time, so that alerts go to the
// lines that work and are never spent on a dead one.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace dispatch {

class Rotation {
 public:
  // `troubles_in_a_row` ends take a modem out for `first_rest_ms`, doubled
  // on every further rest without a good call between, at most `max_rest_ms`.
  Rotation(int troubles_in_a_row, int64_t first_rest_ms, int64_t max_rest_ms)
      : limit_(troubles_in_a_row), first_rest_ms_(first_rest_ms), max_rest_ms_(max_rest_ms) {}

  // Counts a run's end; the rest in ms when this end takes the modem out.
  [[nodiscard]] std::optional<int64_t> ended(const std::string& device, bool trouble,
                                             int64_t now_ms);
  // Takes the modem out at once (a failed line check), for the same
  // back-off as `ended`; the rest in ms.
  [[nodiscard]] int64_t rest(const std::string& device, int64_t now_ms);
  [[nodiscard]] bool usable(const std::string& device, int64_t now_ms) const;
  // True once per rest that has run out: the modem is back.
  [[nodiscard]] bool back(const std::string& device, int64_t now_ms);

 private:
  struct Health {
    int in_a_row = 0;
    int rests = 0;  // rests since the last good call
    int64_t until_ms = 0;
  };
  int limit_;
  int64_t first_rest_ms_, max_rest_ms_;
  int64_t next_rest(Health& h, int64_t now_ms);
  std::map<std::string, Health> health_;
};

}  // namespace dispatch
