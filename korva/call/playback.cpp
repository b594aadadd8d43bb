#include "korva/call/playback.h"

#include <cctype>
#include <string>

#include "korva/call/dtmf_entry.h"
#include "korva/core/console_text.h"
#include "korva/core/deadline.h"
#include "korva/core/run_context.h"
#include "korva/modem/response_reader.h"
#include "korva/modem/serial_ops.h"
#include "korva/modem/voice_commands.h"

namespace korva {

namespace {

enum class Watch { no_key, stop };

// Follows the DLE pairing of what went out, so that a stop can close an open pair.
void track_pairs(ModemLink& link, const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (link.tx_pair_open) {
      link.tx_pair_open = false;
      if (data[i] == ETX) link.transmit_running = false;  // the message's own end
    } else if (data[i] == DLE) {
      link.tx_pair_open = true;
    }
  }
}

// Sends `len` bytes from `pos`; returns the bytes the port took. What went out
// is tracked before a stop unwinds: a stop that wakes a write after the port
// took a pair's first DLE must still see that pair open, or its closing
// DLE ETX would be taken as data and the modem would go on transmitting.
size_t send_tracked(RunContext& ctx, const uint8_t* data, size_t len) {
  const VoiceWrite w = write_voice(ctx, data, len);
  track_pairs(ctx.link, data, w.taken);
  if (w.woken) check_stop(ctx);
  return w.taken;
}

// Looks for a key after a chunk: drains non-DLE bytes; a DLE brings its code.
Watch key_watch(RunContext& ctx) {
  CallState& call = ctx.call;
  ModemLink& link = ctx.link;
  int64_t drained = 0;
  for (;;) {
    // A key that arrives later is found at the next watch; the writes pace the stream.
    const std::optional<uint8_t> byte = read_byte_poll(ctx, 0);
    if (!byte) return Watch::no_key;
    if (*byte != DLE) {
      // A modem that never stops sending must not hold the stream up for good.
      if (++drained > kWaitByteLimit) return Watch::no_key;
      continue;
    }
    pause_seconds(ctx, 1);
    const std::optional<uint8_t> got = read_byte_wait(ctx);
    if (!got) return Watch::no_key;
    const uint8_t code = *got;
    call.dtmf_entry.assign(1, static_cast<char>(code));
    trace_received(ctx, code);
    if (code == '*') {
      call.entry_confirmed = true;
      return Watch::stop;
    }
    if (is_disconnect_code(ctx, code)) {
      ctx.console.out("****  telephone line is disconnected\n\r");
      link.hangup_detected = true;
      return Watch::stop;
    }
    if (code == '#') return Watch::stop;
    if (!std::isdigit(code)) continue;
    if (ctx.cfg.no_star) {
      call.dtmf_entry += "*";
      call.entry_confirmed = true;
      return Watch::stop;
    }
    call.entry_timeout_s = 20;
    call.entry_rounds = 3;
    // The entry is judged after the message, however the collection ended.
    static_cast<void>(collect_dtmf(ctx));
    return Watch::stop;
  }
}

// The message, its end and the closing tone; the entry and the link keep what came in.
void play_stream(RunContext& ctx) {
  CallState& call = ctx.call;
  ModemLink& link = ctx.link;
  const uint8_t* buffer = ctx.voice.voice_buffer.data();
  const size_t length = static_cast<size_t>(std::max(ctx.voice.voice_length, 0));
  call.dtmf_entry.clear();
  call.entry_confirmed = false;
  ctx.console.out(
      framed("Vocal message contains " + std::to_string(ctx.voice.voice_length) + " characters"));
  // The message goes out even without CONNECT: a modem that is not listening
  // shows in the waits after it.
  static_cast<void>(start_voice_transmit(ctx));

  size_t pos = 0;
  // A port that takes nothing for this long gets the rest of the message abandoned.
  Deadline progress(ctx.clock, link.response_timeout_s);
  auto stuck = [&](size_t written) {
    if (written > 0) {
      progress.restart();
      return false;
    }
    return progress.passed();
  };
  bool stopped = false;
  bool abandoned = false;
  for (;;) {
    call.dtmf_entry.clear();
    if (pos + kPlayChunk > length) break;
    const size_t written = send_tracked(ctx, buffer + pos, kPlayChunk);
    pos += written;
    if (stuck(written)) {
      abandoned = true;
      break;
    }
    if (ctx.recording_mode) continue;
    if (key_watch(ctx) == Watch::stop) {
      stopped = true;
      break;
    }
  }
  if (stopped || abandoned) {
    end_transmission(ctx);
    if (stopped) {
      call.entry_timeout_s = 20;
      call.entry_rounds = 3;
    }
  } else if (length == 0) {
    // An empty message still ends the transmission.
    end_transmission(ctx);
  } else {
    // The rest of the message, up to its closing DLE ETX and no further.
    while (pos < length) {
      const size_t written = send_tracked(ctx, buffer + pos, length - pos);
      pos += written;
      if (stuck(written)) {
        // The message's own DLE ETX did not go out: end the transmission as at a stop.
        end_transmission(ctx);
        break;
      }
    }
  }
  ctx.console.out(framed("End of Voice transmit"));
  // However the far end answers, the tone follows and the caller goes on.
  static_cast<void>(wait_call_progress(ctx));
  send_tone(ctx);
  if (ctx.recording_mode) return;
  if (!call.dtmf_entry.empty()) return;
  static_cast<void>(start_voice_transmit(ctx));
  end_transmission(ctx);
  static_cast<void>(wait_call_progress(ctx));
}

}  // namespace

PlayEnd play_message(RunContext& ctx) {
  play_stream(ctx);
  return {!ctx.call.dtmf_entry.empty(), ctx.link.hangup_detected};
}

}  // namespace korva
