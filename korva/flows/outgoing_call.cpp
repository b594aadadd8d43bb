#include "korva/flows/outgoing_call.h"

#include <climits>

#include "korva/call/dtmf_entry.h"
#include "korva/call/playback.h"
#include "korva/core/console_text.h"
#include "korva/core/outcome.h"
#include "korva/core/run_context.h"
#include "korva/modem/response_reader.h"
#include "korva/modem/serial_ops.h"
#include "korva/modem/voice_commands.h"
#include "korva/verify/verify_mode.h"
#include "korva/voice/voice_files.h"

namespace korva {

std::string dial_text(const std::string& modifier, const std::string& number) {
  std::string text = "ATD";
  for (char c : modifier + number)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) text.push_back(c);
  return text + "\r";
}

namespace {

// Counts down without wrapping, whatever the parameters file held.
int count_down(int& value) {
  if (value > INT_MIN) --value;
  return value;
}

// The marker of a call set-up that did not connect.
std::string call_marker(CallProgress progress) {
  switch (progress) {
    case CallProgress::busy:
      return marker(Outcome::busy);
    case CallProgress::no_dial_tone:
      return marker(Outcome::no_line);
    case CallProgress::blacklisted:
      return marker(Outcome::blacklisted);
    case CallProgress::timed_out:
      return marker(Outcome::modem_timeout);
    default:
      return marker(Outcome::no_answer);
  }
}

// One pass of the message loop: play, then collect keys when none came.
// `loop_ended`: the loop itself ended the call (hang-up, budget or rounds spent).
enum class Pass { entry, loop_ended, again, speaker_done };

Pass play_and_collect(RunContext& ctx) {
  CallState& call = ctx.call;
  ModemLink& link = ctx.link;
  if (link.hangup_detected) return Pass::loop_ended;
  if (count_down(call.plays_left) < 0) return Pass::loop_ended;
  link.response_timeout_s = 15;
  const PlayEnd played = play_message(ctx);
  if (played.hung_up) return Pass::loop_ended;
  if (played.keyed) return Pass::entry;
  call.dtmf_entry.assign(1, '*');  // not a literal: avoids GCC 12's false -Wrestrict at -O3
  if (ctx.second_arg && *ctx.second_arg == "SPEAKER") return Pass::speaker_done;
  call.dtmf_entry.clear();
  const KeyWait keys = collect_dtmf(ctx);
  if (link.hangup_detected) return Pass::loop_ended;
  if (keys == KeyWait::entry) return Pass::entry;
  send_tone(ctx);
  if (count_down(call.entry_rounds) != 0) return Pass::again;
  return Pass::loop_ended;
}

// The message loop: play, collect, judge; returns the marker that ends the run.
std::string message_loop(RunContext& ctx) {
  for (;;) {
    // A message that cannot be read leaves the buffer as it was, and that plays.
    static_cast<void>(load_message(ctx));
    const Pass pass = play_and_collect(ctx);
    if (pass == Pass::again) continue;
    EntryOutcome outcome;
    if (pass == Pass::speaker_done) {
      // A speaker run plays once, collects no keys and reads nothing back.
      outcome = dispatch_entry(ctx);
    } else {
      const bool loop_ended = pass == Pass::loop_ended;
      if (loop_ended) ctx.call.dtmf_entry.assign(1, 'b');
      outcome = handle_entry(ctx, loop_ended);
    }
    if (!outcome.replay) return outcome.marker;
  }
}

}  // namespace

std::string outgoing_call(RunContext& ctx, const std::string& number) {
  ModemLink& link = ctx.link;
  const bool speaker = number == "SPEAKER";
  if (speaker) {
    ctx.console.out(framed("Playing on the modem SPEAKER"));
    send_command(ctx, "AT L3\r");
    if (!wait_ok(ctx)) return marker(Outcome::modem_timeout);
    send_command(ctx, link.family == Family::hash ? "AT #VLS=2\r" : "AT +VLS=4\r");
  } else {
    if (!ctx.cfg.tone_option) {
      send_command(ctx, "AT X3\r");
      if (!wait_ok(ctx)) return marker(Outcome::modem_timeout);
    }
    ctx.console.out(framed("Calling phone number " + number));
    send_command(ctx, dial_text(ctx.cfg.dial_modifier, number));
    pause_seconds(ctx, 6);
  }
  ctx.call.plays_left = ctx.cfg.play_budget;
  link.response_timeout_s = ctx.cfg.call_timeout_s;
  const CallProgress progress = wait_call_progress(ctx);
  if (progress != CallProgress::connected) return call_marker(progress);
  return message_loop(ctx);
}

}  // namespace korva
