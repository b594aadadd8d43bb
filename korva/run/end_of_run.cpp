#include "korva/run/end_of_run.h"

#include <cstdio>

#include "korva/core/console_text.h"
#include "korva/core/output_files.h"
#include "korva/core/run_context.h"
#include "korva/modem/voice_commands.h"
#include "platform/files.h"

namespace korva {

void end_of_run(RunContext& ctx, const std::string& marker) {
  write_exchange(ctx, marker.data(), marker.size());
  close_exchange(ctx);
  release_line(ctx);
  // A stop that came before the completion file takes the interrupt path.
  check_stop(ctx);
  create_empty_file(ctx, ctx.cfg.completion_path);
}

int finish_with_marker(RunContext& ctx, const std::string& marker) {
  open_exchange_for_output(ctx);
  end_of_run(ctx, marker);
  return kExitNormal;
}

int on_console_interrupt(RunContext& ctx) {
  // From here on waits run to their end: the line must still be released.
  ctx.watch.shield_waits();
  ctx.console.out(kInterruptLine);
  if (ctx.exchange_out) {
    std::fclose(ctx.exchange_out);
    ctx.exchange_out = nullptr;
  }
  platform::remove_file(ctx.cfg.exchange_path);
  release_line(ctx);
  create_empty_file(ctx, ctx.cfg.completion_path);
  return kExitInterrupted;
}

}  // namespace korva
