#pragma once

namespace korva {

struct RunContext;

// Streams the voice buffer in voice transmit mode, watching for keys between
// chunks; always ends the transmission and plays the closing tone.
void play_message(RunContext& ctx);

}  // namespace korva
