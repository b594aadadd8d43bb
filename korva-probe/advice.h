#pragma once
#include <optional>
#include <string>
#include <vector>

#include "korva-probe/compression_list.h"
#include "platform/voice_family.h"

namespace probe {

using platform::Family;
using platform::family_sign;

// What the modem offers in one voice command family.
struct FamilyOffer {
  Family family = Family::none;
  bool taken = false;  // the modem took the voice class command
  std::vector<Compression> compressions;
};

// How to set KORVA up for the modem.
struct Advice {
  std::string speed_digit;       // the second character of KORVA's argument string
  Family family = Family::none;  // the family that digit selects
  int baud = 0;                  // the speed that digit selects
  Compression compression;       // the modem's 8-bit unsigned linear compression
  std::string compression_line;  // line 7 of the parameters file
  std::string coding = "u8";     // korva-voice's name for the coding
  int rate = 0;                  // Hz
};

// The 8-bit unsigned linear compression of a list, at 8000 Hz, else 7200 Hz,
// and the rate chosen; the first of the list wins among equals.
[[nodiscard]] std::optional<std::pair<Compression, int>> linear_8bit(
    const std::vector<Compression>& list);

// The family KORVA should use ("+" when the modem takes both) and the
// settings for it; nothing when no family offers 8-bit unsigned linear.
// `probe_baud` decides between the two digits of the "#" family.
[[nodiscard]] std::optional<Advice> make_advice(const FamilyOffer& plus, const FamilyOffer& hash,
                                                int probe_baud);

// What the compression line of a parameters file does on this modem, in the
// family of the advice: sentences for the problems list, none when it is right.
[[nodiscard]] std::vector<std::string> judge_compression_line(const std::string& line,
                                                              const Advice& advice,
                                                              const FamilyOffer& offer);

// Line 7 of a parameters file read as KORVA reads it; nothing when the file
// cannot be opened.
[[nodiscard]] std::optional<std::string> read_compression_line(const std::string& path);

}  // namespace probe
