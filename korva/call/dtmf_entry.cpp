/*
 * Reads keypad codes from the modem into call.dtmf_entry until the entry is finished, the per-key
 * time limit runs out or the line drops. Only a code that follows a DLE counts; other bytes are
 * skipped. Each digit, and each '#' after other keys, restarts the outer loop with a fresh
 * deadline of entry_timeout_s. With no_star set, a single key completes the entry with a '*'
 * appended.
 */
#include "korva/call/dtmf_entry.h"

#include <cctype>
#include <string>

#include "korva/core/deadline.h"
#include "korva/core/run_context.h"
#include "korva/modem/serial_ops.h"

namespace korva {

KeyWait collect_dtmf(RunContext& ctx) {
  CallState& call = ctx.call;
  for (;;) {
    // (Re)start: a fresh time limit.
    const Deadline deadline(ctx.clock, call.entry_timeout_s);
    call.entry_confirmed = false;
    bool restart = false;
    while (!restart) {
      // Checked at the start of each round, so an entry that already holds one key when this is
      // called is completed at once.
      if (ctx.cfg.no_star && call.dtmf_entry.size() == 1) {
        call.dtmf_entry += "*";
        call.entry_confirmed = true;
        return KeyWait::entry;
      }
      if (deadline.passed()) return KeyWait::timed_out;
      const std::optional<uint8_t> byte = read_byte_wait(ctx);
      if (!byte || *byte != DLE) continue;
      // The code after a DLE is awaited within the same time limit.
      std::optional<uint8_t> got;
      do {
        if (deadline.passed()) return KeyWait::timed_out;
        got = read_byte_wait(ctx);
      } while (!got);
      const uint8_t code = *got;
      trace_received(ctx, code);
      if (code == '*') {
        call.dtmf_entry += "*";
        call.entry_confirmed = true;
        return KeyWait::entry;
      }
      if (is_disconnect_code(ctx, code)) {
        ctx.console.out("****  telephone line is disconnected\n\r");
        ctx.link.hangup_detected = true;
        return KeyWait::hung_up;
      }
      if (code == '#') {
        call.dtmf_entry += "#";
        // '#' as the first key is returned as "#" for the caller to judge; after digits, e.g.
        // "12#", it clears the entry and starts over.
        if (call.dtmf_entry == "#") return KeyWait::entry;
        call.dtmf_entry.clear();
        restart = true;
      } else if (std::isdigit(code)) {
        // Further digits are dropped once the entry is full, but still count as keys.
        if (call.dtmf_entry.size() < kMaxEntryKeys)
          call.dtmf_entry.push_back(static_cast<char>(code));
        // A digit restarts the time limit, while codes that are none of the above keep the current
        // deadline.
        restart = true;
      }
    }
  }
}

}  // namespace korva
