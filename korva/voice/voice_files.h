#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korva {

struct RunContext;

// Loads the message of the call (exchange, code or follow-up file); false when
// the file cannot be read, and the buffer keeps what it held.
[[nodiscard]] bool load_message(RunContext& ctx);
// Appends a prompt file, less its 2-byte trailer, behind the buffer's content.
void load_prompt(RunContext& ctx, const std::string& name);

// The load rules on bytes already read: terminator and 'a' replacement.
// `data` holds the file's first bytes (up to the limit), `file_size` its full length.
void shape_message(std::vector<uint8_t>& data, size_t file_size);

}  // namespace korva
