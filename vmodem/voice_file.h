#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vmodem/script.h"

namespace vmodem {

// The data bytes of a voice file as the modem would take them in transmit:
// DLE DLE is one 0x10, DLE SUB two, the first DLE ETX ends the data, other
// DLE codes are dropped. False when the file cannot be read.
bool read_voice_file(const std::string& path, std::vector<uint8_t>& data);

// A caller who speaks a voice file once: its data, then the end event (if
// one is set) and nothing more.
bool load_caller_file(const std::string& path, CallerStream& stream);

}  // namespace vmodem
