#pragma once

struct RunContext;

// Streams the voice buffer in voice transmit mode, watching for keys between
// chunks; always ends the transmission and plays the closing tone.
void play_message(RunContext& ctx);
// Collects keys against the per-key time limit.
void collect_dtmf(RunContext& ctx);
