#include "korva/flows/answer_record.h"

#include "korva/call/playback.h"
#include "korva/core/console_text.h"
#include "korva/core/deadline.h"
#include "korva/core/outcome.h"
#include "korva/core/output_files.h"
#include "korva/core/run_context.h"
#include "korva/modem/response_reader.h"
#include "korva/modem/serial_ops.h"
#include "korva/modem/voice_commands.h"
#include "korva/voice/record_scan.h"
#include "korva/voice/voice_files.h"

namespace korva {

namespace {

// The greeting before a recording: the recording follows however it ended.
void play_greeting(RunContext& ctx) { static_cast<void>(play_message(ctx)); }

// A command and its "OK"; false when the modem did not confirm it in time.
bool command_ok(RunContext& ctx, const std::string& command) {
  send_command(ctx, command);
  return wait_ok(ctx);
}

// A command answered with a call-progress reply; false at a time-out.
bool command_progress(RunContext& ctx, const std::string& command) {
  send_command(ctx, command);
  return wait_call_progress(ctx) != CallProgress::timed_out;
}

// Waits for a call, answers it and plays the greeting; false at a time-out.
bool answer_call(RunContext& ctx, bool hash) {
  if (hash) {
    wait_ring(ctx);
    if (!command_progress(ctx, "ATA\r")) return false;
    play_greeting(ctx);
    return true;
  }
  if (!command_ok(ctx, "AT +FCLASS=0\r")) return false;
  wait_ring(ctx);
  if (!command_ok(ctx, "AT+fclass=8;+VIP;+VLS=1;+vsd=128,0\r") || !set_compression(ctx))
    return false;
  play_greeting(ctx);
  return command_ok(ctx, "AT +vsd=128,35\r");
}

// Plays the greeting on the speaker and turns to the microphone; false at a time-out.
bool use_speaker(RunContext& ctx, bool hash) {
  if (hash) {
    if (!command_progress(ctx, "AT #VLS=2\r")) return false;
    play_greeting(ctx);
    return command_progress(ctx, "AT #VLS=3\r");
  }
  if (!command_ok(ctx, "AT +VLS=4 ;+VSD=128,0\r") || !set_compression(ctx)) return false;
  play_greeting(ctx);
  return command_ok(ctx, "AT +VLS=6 ;+VSD=128,35 ;+VIT=20\r") && set_compression(ctx);
}

}  // namespace

void record_stream(RunContext& ctx) {
  ModemLink& link = ctx.link;
  VoiceBuffer& v = ctx.voice;
  uint8_t* buffer = v.voice_buffer.data();
  size_t received = 0;
  v.voice_length = 0;
  // A stream that stops is ended after the reply time-out, counted as the reader counts it.
  Deadline deadline(ctx.clock, link.response_timeout_s);
  while (received < static_cast<size_t>(kVoiceLimit)) {
    if (deadline.passed()) break;
    const size_t n = read_chunk(ctx, buffer + received, kRecordChunk);
    if (n == 0) continue;
    received += n;
    deadline.restart();
  }
  const bool hash_family = link.family == Family::hash;
  send_command(ctx, hash_family ? std::string("\x10\x03") : std::string("\x10!"));
  link.receive_running = false;
  // The reply to the end of the reception is not echoed. A stop inside this
  // wait leaves tracing off for the rest of the run.
  ctx.link.trace_paused = true;
  static_cast<void>(wait_call_progress(ctx));
  ctx.link.trace_paused = false;
  send_tone(ctx);
  const ScanResult scan = scan_recording(buffer, received, hash_family);
  if (scan.event) ctx.console.out(std::string("****  Exit with <DLE>") + scan.event + "\r\n");
  v.voice_length = scan.length;
  ctx.console.out(
      framed("Vocal message contains " + std::to_string(v.voice_length) + " characters"));
}

std::optional<std::string> answer_and_record(RunContext& ctx) {
  const bool hash = ctx.link.family == Family::hash;
  const std::string timeout = marker(Outcome::modem_timeout);
  if (!command_ok(ctx, hash ? "AT #VSD=1 #VSP=15 #VSS=2\r" : "AT +VSD=128,20\r")) return timeout;

  // Without a greeting file the buffer plays as it is.
  static_cast<void>(load_message(ctx));
  open_exchange_for_output(ctx);

  ctx.console.out(framed("Recording mode"));
  ctx.recording_mode = true;
  if (!command_ok(ctx, "AT L2\r")) return timeout;

  if (!ctx.cfg.local_mode) {
    ctx.console.out(framed("Waiting for a telephone call"));
    if (!answer_call(ctx, hash)) return timeout;
  } else {
    ctx.console.out(framed("Recording from the modem speaker"));
    if (!use_speaker(ctx, hash)) return timeout;
  }

  if (!start_voice_receive(ctx)) return timeout;
  record_stream(ctx);
  release_line(ctx);
  // A stop before the recording is stored takes the interrupt path.
  check_stop(ctx);
  const uint8_t end[2] = {DLE, ETX};
  write_exchange(ctx, ctx.voice.voice_buffer.data(), static_cast<size_t>(ctx.voice.voice_length));
  write_exchange(ctx, end, sizeof end);
  close_exchange(ctx);
  return std::nullopt;
}

}  // namespace korva
