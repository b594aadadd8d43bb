// Turns the modem's byte stream into reply lines and DLE events, and the waits
// built on them. The deadline counts whole seconds and restarts with every byte.
#include "modem/response_reader.h"

#include "core/run_context.h"
#include "modem/serial_ops.h"

namespace {

// Starts the byte count of one wait; `bounded` waits end after 64 KiB without their line.
void begin_wait(RunContext& ctx, bool bounded) {
  ctx.link.wait_bytes = 0;
  ctx.link.wait_bounded = bounded;
}

}  // namespace

void read_response(RunContext& ctx) {
  ModemLink& link = ctx.link;
  std::string& line = link.response_line;
  line.clear();
  size_t count = 0;  // characters of the line, kept or dropped
  link.response_timed_out = 0;
  int64_t deadline = ctx.clock.now_s() + link.response_timeout_s;
  for (;;) {
    if (ctx.clock.now_s() > deadline) {
      link.response_timed_out = 1;
      return;
    }
    read_byte_wait(ctx);
    if (link.bytes_read < 1) continue;
    const uint8_t byte = link.io_byte;
    trace_received(ctx, byte);
    deadline = ctx.clock.now_s() + link.response_timeout_s;
    if (link.wait_bounded && ++link.wait_bytes > kWaitByteLimit) {
      link.response_timed_out = 1;
      return;
    }
    if (byte == '\r') continue;
    if (byte == '\n') {
      if (count == 0) continue;
      // The line is a C text: a NUL byte ends it.
      const size_t nul = line.find('\0');
      if (nul != std::string::npos) line.resize(nul);
      return;
    }
    // A longer line keeps its first characters; the rest is dropped up to the LF.
    if (line.size() < kResponseLineCapacity) line.push_back(static_cast<char>(byte));
    ++count;
    if (count == 2 && static_cast<uint8_t>(line[0]) == DLE) {
      if (is_disconnect_code(ctx, static_cast<uint8_t>(line[1]))) link.hangup_detected = 1;
      return;
    }
  }
}

void wait_ok(RunContext& ctx) {
  begin_wait(ctx, true);
  for (;;) {
    read_response(ctx);
    if (ctx.link.response_timed_out == 1) return;
    if (ctx.link.response_line == "OK") {
      pause_seconds(ctx, 1);
      return;
    }
  }
}

void wait_ring(RunContext& ctx) {
  begin_wait(ctx, false);
  for (;;) {
    read_response(ctx);
    if (ctx.link.response_line == "RING") return;
  }
}

void wait_connect(RunContext& ctx) {
  begin_wait(ctx, true);
  for (;;) {
    read_response(ctx);
    if (ctx.link.response_timed_out == 1) return;
    if (ctx.link.response_line == "CONNECT") return;
  }
}

void wait_call_progress(RunContext& ctx) {
  ModemLink& link = ctx.link;
  begin_wait(ctx, true);
  link.call_progress = 0;
  for (;;) {
    read_response(ctx);
    if (link.response_timed_out == 1) {
      link.call_progress = 15;
      return;
    }
    const std::string& l = link.response_line;
    if (l == "VCON" || l == "OK") {
      link.call_progress = 0;
      return;
    }
    if (l == "RINGING") {
      if (++link.call_progress < 15) continue;
      link.call_progress = 15;
      return;
    }
    if (l == "BUSY") {
      link.call_progress = -1;
      return;
    }
    if (l == "NO DIALTONE" || l == "NO DIAL TONE") {
      link.call_progress = -2;
      return;
    }
    if (l == "NO ANSWER") {
      link.call_progress = 15;
      return;
    }
    if (l == "NUMBER BLACKLISTED" || l == "BLACKLISTED") {
      link.call_progress = -3;
      return;
    }
  }
}
