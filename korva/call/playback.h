#pragma once

namespace korva {

struct RunContext;

// How a message play ended. The keys themselves are in the call's entry.
struct PlayEnd {
  bool keyed = false;    // the entry holds keys that stopped the message
  bool hung_up = false;  // the far end has gone (now or earlier in the run)
};

// Streams the voice buffer in voice transmit mode, watching for keys between
// chunks; always ends the transmission and plays the closing tone.
[[nodiscard]] PlayEnd play_message(RunContext& ctx);

}  // namespace korva
