/*
 * Runs one call from the argument strings. It checks the argument word and builds the run context,
 * borrowing the caller's voice buffer when one is lent. It then decodes the arguments, reads the
 * params file, builds the device paths and holds the interrupt watch. After that it hands over to
 * run_after_start, which opens the port, brings up the modem and then either answers and records
 * or places an outgoing call. A RunInterrupted thrown anywhere in that flow is caught here and
 * sent down the interrupt path, which releases the line and returns its own exit code.
 */
#include "korva/run/entry.h"

#include <cstdio>
#include <utility>

#include "korva/core/console_text.h"
#include "korva/core/outcome.h"
#include "korva/core/output_files.h"
#include "korva/core/run_context.h"
#include "korva/flows/answer_record.h"
#include "korva/flows/outgoing_call.h"
#include "korva/modem/bring_up.h"
#include "korva/modem/serial_ops.h"
#include "korva/run/end_of_run.h"

namespace korva {

const char* const kUsageLine =
    "usage: korva <trace><speed><local><dial modifier><separator><device> [number|SPEAKER]\n";

#ifdef _WIN32
const char* const kPlatformWord = "Windows";
#else
const char* const kPlatformWord = "Linux";
#endif

namespace {

// Reads the eleven parameters lines; false when the file cannot be opened.
bool read_params(RunContext& ctx) {
  const auto lines = read_params_file(ctx.cfg.params_path);
  if (!lines) return false;
  apply_params_lines(*lines, ctx.cfg);
  return true;
}

int run_after_start(RunContext& ctx) {
  // Even a port that does not open ends through finish_with_marker, so the exchange file gets the
  // no_line marker and the completion file is still created.
  if (!open_port(ctx)) return finish_with_marker(ctx, marker(Outcome::no_line));
  if (!bring_up_modem(ctx)) return finish_with_marker(ctx, marker(Outcome::modem_timeout));
  if (!ctx.second_arg) {
    const std::optional<std::string> marker = answer_and_record(ctx);
    if (marker) return finish_with_marker(ctx, *marker);
    // Without a marker the exchange file is not reopened for output here, so only the completion
    // file is created.
    create_empty_file(ctx, ctx.cfg.completion_path);
    return kExitNormal;
  }
  ctx.console.out(framed("Playing mode"));
  const std::string marker = outgoing_call(ctx, *ctx.second_arg);
  return finish_with_marker(ctx, marker);
}

}  // namespace

int korva_run(const std::vector<std::string>& args, platform::Console& console,
              platform::Clock& clock, platform::SerialPort& port, platform::InterruptWatch& watch,
              std::vector<uint8_t>* voice_storage) {
  if (args.empty() || args[0].size() < static_cast<size_t>(kArgumentMinLength)) {
    console.err(kUsageLine);
    return kExitUsage;
  }
  // When storage is lent, its vector is moved into the context, and the caller's vector is left
  // moved-from until GiveBack restores it.
  RunContext ctx = voice_storage
                       ? RunContext(console, clock, port, watch, std::move(*voice_storage))
                       : RunContext(console, clock, port, watch);
  // The lent storage goes back however the run ends.
  struct GiveBack {
    std::vector<uint8_t>* to;
    std::vector<uint8_t>& from;
    ~GiveBack() {
      if (to) *to = std::move(from);
    }
  } give_back{voice_storage, ctx.voice.voice_buffer};
  decode_argument_string(args[0], ctx.cfg);
  if (args.size() >= 2) ctx.second_arg = args[1];
  // A missing params file is reported on the error stream and still returns kExitNormal, before
  // any port is touched.
  if (!read_params(ctx)) {
    console.err(framed("Cannot open params file " + ctx.cfg.params_path));
    return kExitNormal;
  }
  build_device_paths(ctx.cfg);
  // From here a signal only requests a stop: the run has files to leave in order.
  watch.hold();
  if (ctx.cfg.local_mode) {
    // Local mode waits 3 seconds for each entry and uses the configured number of rounds.
    ctx.call.entry_timeout_s = 3;
    ctx.call.entry_rounds = ctx.cfg.local_rounds;
  }
  console.out(std::string("---  KORVA  V:7 UPDATE=040614 For ") + kPlatformWord + "   ---\n\r");
  console.out("LGR_LEC_VOICE=" + std::to_string(kRecordChunk) + "\n\r");
  console.out("LGR_ECR_VOICE=" + std::to_string(kPlayChunk) + "\n\r");
  console.out("LGR_BUF_VOICE=" + std::to_string(kVoiceLimit) + "\n\r");
  try {
    return run_after_start(ctx);
  } catch (const RunInterrupted&) {
    return on_console_interrupt(ctx);
  }
}

}  // namespace korva
