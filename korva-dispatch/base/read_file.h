#pragma once
// A whole file's bytes, for the small files the daemon and its commands read
// (a message, a marker file).
#include <optional>
#include <string>

namespace dispatch {

// The file's bytes; nothing when it cannot be opened.
[[nodiscard]] std::optional<std::string> read_file(const std::string& path);

}  // namespace dispatch
