#pragma once
#include <array>
#include <functional>
#include <string_view>

#include "meldrax/convert_file.h"
#include "platform/console.h"

namespace meldrax {

// The prompt files, converted in this order, named as they are on disk.
inline constexpr std::array<std::string_view, 14> file_list = {
    "zero",  "one",   "two",  "three", "four",   "five",   "six",
    "seven", "eight", "nine", "star",  "verif1", "verif2", "security"};

inline constexpr std::string_view kBanner = "\r\n\n---  MELDRAX  V:1 UPDATE=030707   ---\n\n\r";
inline constexpr std::string_view kEndLine =
    "\n\r*** MELDRAX ---> End of MELDRAX requested from Keyboard\n\r";

// Prints the banner and converts every file of the list in the current
// directory; a file that fails is skipped. `stop_requested` is asked before
// each file, never while one is half written; once it answers true the run
// stops and prints the end line.
void run_conversion(SampleBuffer& sample_buffer, platform::Console& console,
                    const std::function<bool()>& stop_requested);

}  // namespace meldrax
