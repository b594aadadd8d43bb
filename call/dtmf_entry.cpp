/*
 * Collects the caller's keys from the modem's DLE-prefixed event stream into call.dtmf_entry,
 * under a time limit renewed after each digit or each '#' that clears the entry. It ends on '*'
 * (entry confirmed), on a '#' as the first key, on a disconnect code (hangup flagged), or at the
 * limit (response_timed_out set). The caller reads the outcome from ctx.call and ctx.link.
 */
#include "call/dtmf_entry.h"

#include <cctype>
#include <string>

#include "core/run_context.h"
#include "modem/serial_ops.h"

void collect_dtmf(RunContext& ctx) {
  CallState& call = ctx.call;
  ModemLink& link = ctx.link;
  // Each pass of this loop is a restart with a fresh limit; the inner loop reads until a key calls
  // for a restart or the collection ends.
  for (;;) {
    // (Re)start: a fresh time limit.
    const int64_t deadline = ctx.clock.now_s() + call.entry_timeout_s;
    link.response_timed_out = 0;
    call.entry_confirmed = 0;
    bool restart = false;
    while (!restart) {
      // With no_star a single key is a whole entry: '*' is added as if typed, so "5" becomes "5*".
      // It is checked before the limit, so a key just taken ends the entry even past the deadline.
      if (ctx.cfg.no_star && call.dtmf_entry.size() == 1) {
        call.dtmf_entry += "*";
        call.entry_confirmed = 1;
        return;
      }
      if (ctx.clock.now_s() > deadline) {
        link.response_timed_out = 1;
        return;
      }
      read_byte_wait(ctx);
      // An empty read goes back to the deadline check; bytes other than DLE are not keys and are
      // skipped.
      if (link.bytes_read < 1 || link.io_byte != DLE) continue;
      // The code after a DLE is awaited within the same time limit.
      do {
        if (ctx.clock.now_s() > deadline) {
          link.response_timed_out = 1;
          return;
        }
        read_byte_wait(ctx);
      } while (link.bytes_read < 1);
      const uint8_t code = link.io_byte;
      trace_received(ctx, code);
      if (code == '*') {
        call.dtmf_entry += "*";
        call.entry_confirmed = 1;
        return;
      }
      if (is_disconnect_code(ctx, code)) {
        ctx.console.out("****  telephone line is disconnected\n\r");
        link.hangup_detected = 1;
        link.response_timed_out = 1;
        return;
      }
      // A '#' as the first key returns "#"; after digits, "12" becomes "12#", which is then
      // cleared and the entry restarts. Codes that are neither digit, '*', '#' nor a disconnect
      // code leave the limit running.
      if (code == '#') {
        call.dtmf_entry += "#";
        if (call.dtmf_entry == "#") return;
        call.dtmf_entry.clear();
        restart = true;
      } else if (std::isdigit(code)) {
        // Further digits are dropped once the entry is full, but still count as keys.
        if (call.dtmf_entry.size() < kMaxEntryKeys)
          call.dtmf_entry.push_back(static_cast<char>(code));
        restart = true;
      }
    }
  }
}
