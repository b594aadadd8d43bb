#pragma once
#include <optional>
#include <string>
#include <vector>

namespace probe {

// One compression as the modem lists it in its answer to "VSM=?".
struct Compression {
  int number = 0;
  std::string name;         // the modem's own name, "" when it gives none
  std::optional<int> bits;  // bits per sample, when the modem or the name tells
  std::vector<int> rates;   // sampling rates in Hz
};

// Reads the lines of a "VSM=?" answer: each `number,"NAME",bits,tm,(rates),...`
// (the standard form), `number,"NAME"` or bare numbers. Lines that name no
// compression are skipped. `fallback_rates` serve entries that list none.
[[nodiscard]] std::vector<Compression> parse_compressions(const std::vector<std::string>& lines,
                                                          const std::vector<int>& fallback_rates);

// Every number in the lines of a "=?" answer, such as "7200,8000,11025" or
// "(4,8)"; a range "7200-11025" gives its ends and the usual rates between them.
[[nodiscard]] std::vector<int> parse_number_list(const std::vector<std::string>& lines);

// The coding of the samples as korva-voice names it ("u8", "s8", "ulaw",
// "alaw", "s16le"), judged from the modem's name and bits; "" when unknown.
[[nodiscard]] std::string coding_of(const Compression& c);

}  // namespace probe
