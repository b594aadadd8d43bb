#pragma once
// How a command ends: its exit code, and the line on standard error that
// says why when it did not succeed.
#include <string>

namespace dispatch {

inline constexpr int kOk = 0, kFailed = 1, kUsage = 2;

// The command line was wrong: the reason and where its help is, exit 2.
// `command` names the help that describes what was wrong: "submit", or ""
// for the program's.
[[nodiscard]] int usage_error(const std::string& why, const std::string& command);
// The command could not do its work: exit 1.
[[nodiscard]] int failure(const std::string& why);
// A configuration that cannot work: exit 2.
[[nodiscard]] int bad_configuration(const std::string& why);

}  // namespace dispatch
