/*
 * Decides what a keyed DTMF entry leads to. handle_entry skips "#" and, when verify mode is on and
 * the entry was confirmed, reads the entry back through the prompt files before passing it on.
 * dispatch_entry first checks a pending security code. Otherwise it tries a follow-up message
 * named after the entry. Each outcome either replays the message loop or ends the run with a
 * marker.
 */
#include "korva/verify/verify_mode.h"

#include "korva/call/dtmf_entry.h"
#include "korva/call/playback.h"
#include "korva/core/console_text.h"
#include "korva/core/outcome.h"
#include "korva/core/run_context.h"
#include "korva/modem/voice_commands.h"
#include "korva/voice/voice_files.h"

namespace korva {

const char* prompt_word(char key) {
  static const char* const digits[] = {"zero", "one", "two",   "three", "four",
                                       "five", "six", "seven", "eight", "nine"};
  // The key indexes the table, so '7' gives digits[7], "seven"; any other key except '*' gives "".
  if (key >= '0' && key <= '9') return digits[key - '0'];
  if (key == '*') return "star";
  return "";
}

std::string follow_up_suffix(const std::string& entry) {
  // "12*" becomes "12", "*" becomes "", and an entry without a final '*' is returned unchanged.
  if (!entry.empty() && entry.back() == '*') return entry.substr(0, entry.size() - 1);
  return entry;
}

namespace {

// Reads the entry back with the prompt files; true when the far end confirmed it.
bool read_back(RunContext& ctx) {
  CallState& call = ctx.call;
  VoiceBuffer& v = ctx.voice;
  const std::string& prefix = ctx.cfg.prompt_prefix;
  ctx.console.out(framed("Entering Verify Mode"));
  // The entry is saved because collecting keys during playback can overwrite dtmf_entry; it is
  // restored before returning.
  call.saved_entry = call.dtmf_entry;
  // The read-back sequence is built from the start of the buffer, replacing any loaded message.
  v.voice_length = 0;
  load_prompt(ctx, prefix + "verif1");
  for (char key : call.saved_entry) {
    load_prompt(ctx, prefix + prompt_word(key));
    ctx.console.out(std::string("****  Processing DTMF ---> ") + key + " \n\r");
  }
  load_prompt(ctx, prefix + "verif2");
  // load_prompt keeps two bytes of room below the limit, so this closing DLE ETX always fits
  // behind the last prompt.
  v.voice_buffer[v.voice_length] = DLE;
  v.voice_buffer[v.voice_length + 1] = ETX;
  v.voice_length += 2;
  if (!play_message(ctx).keyed) {
    // No key or a hang-up leaves the entry unconfirmed.
    static_cast<void>(collect_dtmf(ctx));
    send_tone(ctx);
  }
  call.dtmf_entry = call.saved_entry;
  return call.entry_confirmed;
}

}  // namespace

EntryOutcome handle_entry(RunContext& ctx, bool loop_ended) {
  CallState& call = ctx.call;
  if (loop_ended) call.entry_confirmed = false;  // never read back an entry nobody keyed
  if (call.dtmf_entry == "#") return EntryOutcome::again();
  if (!ctx.cfg.verify_enabled || !call.entry_confirmed) return dispatch_entry(ctx, loop_ended);
  // An entry the far end did not confirm goes back to the loop without being dispatched.
  if (!read_back(ctx)) return EntryOutcome::again();
  return dispatch_entry(ctx, loop_ended);
}

EntryOutcome dispatch_entry(RunContext& ctx, bool loop_ended) {
  CallState& call = ctx.call;
  const RunConfig& cfg = ctx.cfg;
  if (ctx.code_pending()) {
    // A matching code replays the loop with the code accepted; any other entry ends the run with
    // the code_refused marker.
    if (call.dtmf_entry == cfg.security_code) {
      ctx.console.out(framed("The Security Code is OK"));
      call.code_accepted = true;
      return EntryOutcome::again();
    }
    ctx.console.out(framed("The Security Code " + call.dtmf_entry + " is Invalid Disconnected"));
    return EntryOutcome::end(marker(Outcome::code_refused));
  }
  // The loop's own "b" has no follow-up: looking one up could replay forever.
  if (cfg.entry_messages && !loop_ended) {
    // For entry "3*" the follow-up suffix is "3"; if that file loads the loop replays it,
    // otherwise the run ends with the entry's marker.
    ctx.voice.message_suffix = follow_up_suffix(call.dtmf_entry);
    if (load_message(ctx)) return EntryOutcome::again();
  }
  return EntryOutcome::end(entry_marker(call.dtmf_entry));
}

}  // namespace korva
