#pragma once

struct RunContext;

void setup_voice_line(RunContext& ctx);
void set_compression(RunContext& ctx);
void start_voice_transmit(RunContext& ctx);
void start_voice_receive(RunContext& ctx);
void send_tone(RunContext& ctx);
// Sends DLE ETX to end a running transmission, completing an open DLE pair first.
void end_transmission(RunContext& ctx);
void release_line(RunContext& ctx);
