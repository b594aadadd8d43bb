#pragma once
#include <cstddef>
#include <cstdint>

namespace korva {

struct RunContext;

constexpr int64_t kWaitByteLimit = 64 * 1024;
constexpr size_t kResponseLineCapacity = 255;

// RINGING replies that count as no answer.
constexpr int kRingingLimit = 15;

// How a call set-up ended.
enum class CallProgress { connected, no_answer, busy, no_dial_tone, blacklisted, timed_out };

// Reads one reply line or DLE event into link.response_line; false when the
// reply time-out passed, or a bounded wait took 64 KiB, before it was complete.
[[nodiscard]] bool read_response(RunContext& ctx);
// True once "OK" came (followed by a one-second pause); false at a time-out.
[[nodiscard]] bool wait_ok(RunContext& ctx);
// Waits for "RING" however long it takes.
void wait_ring(RunContext& ctx);
// True once "CONNECT" came; false at a time-out.
[[nodiscard]] bool wait_connect(RunContext& ctx);
[[nodiscard]] CallProgress wait_call_progress(RunContext& ctx);

}  // namespace korva
