#pragma once

namespace korva {

struct RunContext;

// The voice class and line set-up of the chosen family; false at a time-out.
[[nodiscard]] bool setup_voice_line(RunContext& ctx);
// Sends the compression command; false (and reported) when it is not confirmed.
[[nodiscard]] bool set_compression(RunContext& ctx);
// Starts voice transmit or receive; false when CONNECT did not come.
[[nodiscard]] bool start_voice_transmit(RunContext& ctx);
[[nodiscard]] bool start_voice_receive(RunContext& ctx);
void send_tone(RunContext& ctx);
// Sends DLE ETX to end a running transmission, completing an open DLE pair first.
void end_transmission(RunContext& ctx);
void release_line(RunContext& ctx);

}  // namespace korva
