/*
 * Answers a call, or uses the modem speaker in local mode, plays the loaded message, records the
 * speech that follows, and appends it, closed by DLE ETX, to the exchange file. answer_and_record
 * drives the AT dialogue for the "#" or "+" dialect in ctx.link.dialect and returns "$D$\n" once a
 * checked reply wait times out, or nullopt after a stored recording. record_stream reads the
 * stream in chunks until the limit or a pause of response_timeout_s, ends the receive, and lets
 * scan_recording set the stored length.
 */
#include "flows/answer_record.h"

#include "call/playback.h"
#include "core/console_text.h"
#include "core/output_files.h"
#include "core/run_context.h"
#include "modem/response_reader.h"
#include "modem/serial_ops.h"
#include "modem/voice_commands.h"
#include "voice/record_scan.h"
#include "voice/voice_files.h"

namespace {

// A failed wait leaves response_timed_out at 1; the flow checks it after the waits whose failure
// ends it.
bool timed_out(const RunContext& ctx) { return ctx.link.response_timed_out == 1; }

}  // namespace

void record_stream(RunContext& ctx) {
  ModemLink& link = ctx.link;
  VoiceBuffer& v = ctx.voice;
  uint8_t* buffer = v.voice_buffer.data();
  size_t received = 0;
  v.voice_length = 0;
  // A stream that stops is ended after the reply time-out, counted as the reader counts it.
  int64_t deadline = ctx.clock.now_s() + link.response_timeout_s;
  // The check comes before a read of up to kRecordChunk bytes, so received can pass the limit by
  // up to 511: at 499,900 a full chunk gives 500,412. The buffer's spare room of two chunks holds
  // this.
  while (received < static_cast<size_t>(kVoiceLimit)) {
    if (ctx.clock.now_s() > deadline) break;
    const size_t n = read_chunk(ctx, buffer + received, kRecordChunk);
    if (n == 0) continue;
    received += n;
    deadline = ctx.clock.now_s() + link.response_timeout_s;
  }
  const bool hash_family = link.dialect == "#";
  // The end of a receive is DLE ETX in the "#" dialect and DLE '!' in the "+" dialect.
  send_command(ctx, hash_family ? std::string("\x10\x03") : std::string("\x10!"));
  link.receive_running = false;
  const int trace = ctx.cfg.trace_modem;
  // Modem tracing is off for this one wait and restored after it.
  ctx.cfg.trace_modem = 0;
  wait_call_progress(ctx);
  ctx.cfg.trace_modem = trace;
  send_tone(ctx);
  // The scan works on all bytes received and decides the stored length; an event it finds is
  // reported as the exit reason.
  const ScanResult scan = scan_recording(buffer, received, hash_family);
  if (scan.event) ctx.console.out(std::string("****  Exit with <DLE>") + scan.event + "\r\n");
  v.voice_length = scan.length;
  ctx.console.out(
      framed("Vocal message contains " + std::to_string(v.voice_length) + " characters"));
}

std::optional<std::string> answer_and_record(RunContext& ctx) {
  const bool hash = ctx.link.dialect == "#";
  // What the caller gets whenever a checked reply wait times out.
  const std::string kTimeout = "$D$\n";
  send_command(ctx, hash ? "AT #VSD=1 #VSP=15 #VSS=2\r" : "AT +VSD=128,20\r");
  wait_ok(ctx);
  if (timed_out(ctx)) return kTimeout;

  load_message(ctx);
  // The exchange file is opened for output before any recording is made.
  open_exchange_for_output(ctx);

  ctx.console.out(framed("Recording mode"));
  ctx.link.io_buffer = "AT L2\r";
  ctx.recording_mode = 1;
  send_io_buffer(ctx);
  wait_ok(ctx);
  if (timed_out(ctx)) return kTimeout;

  // Outside local mode the flow waits for a ring and answers a real call; in local mode it plays
  // and records through the modem speaker.
  if (ctx.cfg.local_mode == 0) {
    ctx.console.out(framed("Waiting for a telephone call"));
    if (hash) {
      wait_ring(ctx);
      send_command(ctx, "ATA\r");
      wait_call_progress(ctx);
      if (timed_out(ctx)) return kTimeout;
      play_message(ctx);
    } else {
      send_command(ctx, "AT +FCLASS=0\r");
      wait_ok(ctx);
      if (timed_out(ctx)) return kTimeout;
      wait_ring(ctx);
      send_command(ctx, "AT+fclass=8;+VIP;+VLS=1;+vsd=128,0\r");
      wait_ok(ctx);
      if (timed_out(ctx)) return kTimeout;
      set_compression(ctx);
      if (timed_out(ctx)) return kTimeout;
      play_message(ctx);
      send_command(ctx, "AT +vsd=128,35\r");
      wait_ok(ctx);
      if (timed_out(ctx)) return kTimeout;
    }
  } else {
    ctx.console.out(framed("Recording from the modem speaker"));
    if (hash) {
      send_command(ctx, "AT #VLS=2\r");
      wait_call_progress(ctx);
      if (timed_out(ctx)) return kTimeout;
      play_message(ctx);
      send_command(ctx, "AT #VLS=3\r");
      wait_call_progress(ctx);
      if (timed_out(ctx)) return kTimeout;
    } else {
      send_command(ctx, "AT +VLS=4 ;+VSD=128,0\r");
      wait_ok(ctx);
      if (timed_out(ctx)) return kTimeout;
      set_compression(ctx);
      if (timed_out(ctx)) return kTimeout;
      play_message(ctx);
      send_command(ctx, "AT +VLS=6 ;+VSD=128,35 ;+VIT=20\r");
      wait_ok(ctx);
      if (timed_out(ctx)) return kTimeout;
      set_compression(ctx);
      if (timed_out(ctx)) return kTimeout;
    }
  }

  start_voice_receive(ctx);
  if (timed_out(ctx)) return kTimeout;
  record_stream(ctx);
  release_line(ctx);
  // A stop before the recording is stored takes the interrupt path.
  check_stop(ctx);
  // The recording is stored closed by DLE ETX, the form a message file holds.
  const uint8_t end[2] = {DLE, ETX};
  write_exchange(ctx, ctx.voice.voice_buffer.data(), static_cast<size_t>(ctx.voice.voice_length));
  write_exchange(ctx, end, sizeof end);
  close_exchange(ctx);
  return std::nullopt;
}
