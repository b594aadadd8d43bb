// Turns the modem's byte stream into reply lines and DLE events, and the waits
// built on them. The deadline counts whole seconds and restarts with every byte.
#include "korva/modem/response_reader.h"

#include "korva/core/deadline.h"
#include "korva/core/run_context.h"
#include "korva/modem/serial_ops.h"

namespace korva {

namespace {

// Starts the byte count of one wait; `bounded` waits end after 64 KiB without their line.
void begin_wait(RunContext& ctx, bool bounded) {
  ctx.link.wait_bytes = 0;
  ctx.link.wait_bounded = bounded;
}

}  // namespace

bool read_response(RunContext& ctx) {
  ModemLink& link = ctx.link;
  std::string& line = link.response_line;
  line.clear();
  size_t count = 0;  // characters of the line, kept or dropped
  Deadline deadline(ctx.clock, link.response_timeout_s);
  for (;;) {
    if (deadline.passed()) return false;
    const std::optional<uint8_t> got = read_byte_wait(ctx);
    if (!got) continue;
    const uint8_t byte = *got;
    trace_received(ctx, byte);
    deadline.restart();
    if (link.wait_bounded && ++link.wait_bytes > kWaitByteLimit) return false;
    if (byte == '\r') continue;
    if (byte == '\n') {
      if (count == 0) continue;
      // The line is a C text: a NUL byte ends it.
      const size_t nul = line.find('\0');
      if (nul != std::string::npos) line.resize(nul);
      return true;
    }
    // A longer line keeps its first characters; the rest is dropped up to the LF.
    if (line.size() < kResponseLineCapacity) line.push_back(static_cast<char>(byte));
    ++count;
    if (count == 2 && static_cast<uint8_t>(line[0]) == DLE) {
      if (is_disconnect_code(ctx, static_cast<uint8_t>(line[1]))) link.hangup_detected = true;
      return true;
    }
  }
}

bool wait_ok(RunContext& ctx) {
  begin_wait(ctx, true);
  for (;;) {
    if (!read_response(ctx)) return false;
    if (ctx.link.response_line == "OK") {
      pause_seconds(ctx, 1);
      return true;
    }
  }
}

void wait_ring(RunContext& ctx) {
  begin_wait(ctx, false);
  for (;;) {
    // A quiet line is waited out: the call may come at any time. A "RING" cut
    // off by the time-out counts too.
    static_cast<void>(read_response(ctx));
    if (ctx.link.response_line == "RING") return;
  }
}

bool wait_connect(RunContext& ctx) {
  begin_wait(ctx, true);
  for (;;) {
    if (!read_response(ctx)) return false;
    if (ctx.link.response_line == "CONNECT") return true;
  }
}

CallProgress wait_call_progress(RunContext& ctx) {
  begin_wait(ctx, true);
  int ringing = 0;
  for (;;) {
    if (!read_response(ctx)) return CallProgress::timed_out;
    const std::string& l = ctx.link.response_line;
    if (l == "VCON" || l == "OK") return CallProgress::connected;
    if (l == "RINGING") {
      if (++ringing < kRingingLimit) continue;
      return CallProgress::no_answer;
    }
    if (l == "BUSY") return CallProgress::busy;
    if (l == "NO DIALTONE" || l == "NO DIAL TONE") return CallProgress::no_dial_tone;
    if (l == "NO ANSWER") return CallProgress::no_answer;
    if (l == "NUMBER BLACKLISTED" || l == "BLACKLISTED") return CallProgress::blacklisted;
  }
}

}  // namespace korva
