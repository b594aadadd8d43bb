#pragma once
#include <cstddef>
#include <cstdint>

struct RunContext;

constexpr int64_t kWaitByteLimit = 64 * 1024;
constexpr size_t kResponseLineCapacity = 255;

// Reads one reply line or DLE event into link.response_line.
void read_response(RunContext& ctx);
void wait_ok(RunContext& ctx);
void wait_ring(RunContext& ctx);
void wait_connect(RunContext& ctx);
void wait_call_progress(RunContext& ctx);
