#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace korva {

struct RunContext;

constexpr int kWaitingReadMs = 2000;
constexpr int kPollingReadMs = 1;
constexpr int kWriteTimeoutMs = 2000;

// Serial port operations.
// Opens the port under its full name; false (and reported) when it does not open.
[[nodiscard]] bool open_port(RunContext& ctx);
void close_port(RunContext& ctx);
void configure_port(RunContext& ctx);
// One byte within the read time-out; nothing when none came.
[[nodiscard]] std::optional<uint8_t> read_byte_wait(RunContext& ctx);
// `timeout_ms` 1 is a polling read; 0 looks without waiting.
[[nodiscard]] std::optional<uint8_t> read_byte_poll(RunContext& ctx,
                                                    int timeout_ms = kPollingReadMs);
// Sends a command text (or a DLE pair) as it is.
void send_command(RunContext& ctx, const std::string& text);
// Echoes a received byte or key code to the console when tracing (a NUL prints nothing).
void trace_received(RunContext& ctx, uint8_t byte);
// The DLE event code says that the far end has gone.
bool is_disconnect_code(const RunContext& ctx, uint8_t code);
// Writes `len` bytes of voice data; returns the bytes the port took.
[[nodiscard]] size_t send_voice(RunContext& ctx, const uint8_t* data, size_t len);
// What one write of voice data did: the bytes the port took, and whether a stop
// woke it. It does not unwind after the write, so that a caller can first note
// what went out (a stop may land when part of the bytes were taken).
struct VoiceWrite {
  size_t taken = 0;
  bool woken = false;
};
[[nodiscard]] VoiceWrite write_voice(RunContext& ctx, const uint8_t* data, size_t len);
void pause_seconds(RunContext& ctx, int seconds);
// Reads up to `max` bytes, waiting at most 2000 ms for the first; returns the count.
size_t read_chunk(RunContext& ctx, uint8_t* buf, size_t max);

}  // namespace korva
