/*
 * Writes the run's results: status lines to the console, the exchange output file that carries the
 * run's marker, and the empty completion file that is created last. Both ways of ending a run
 * release the line before the completion file is made. The normal way writes and closes the
 * exchange file first, and the interrupt way deletes it. A stream that fails to write or close is
 * set to null, so later writes and closes on it do nothing.
 */
#include "run/run_output.h"

#include <cstdio>

#include "platform/files.h"
#include "run/run_context.h"

const char* const kInterruptLine = "\n\r*** KORVA ---> End of KORVA requested from Keyboard\n\r";

std::string framed(const std::string& text) { return "****  " + text + "  ****\n\r"; }

void print_report(RunContext& ctx) { ctx.console.out(ctx.report_text); }

void report_ok(RunContext& ctx) {
  std::string command = ctx.link.last_command;
  // The last character of the stored command is dropped before " is OK" is added. An empty command
  // is left as it is, so the line then reads " is OK".
  if (!command.empty()) command.pop_back();
  ctx.report_text = command + " is OK\n\r";
  print_report(ctx);
}

static void report_write_failure(RunContext& ctx) {
  ctx.console.out(framed("Cannot write output file " + ctx.cfg.exchange_path));
}

void close_exchange(RunContext& ctx) {
  if (!ctx.exchange_out) return;
  // Both the flush and the close run even when the flush fails, so the stream is always let go.
  // Either failure gives the same single report.
  const bool flushed = std::fflush(ctx.exchange_out) == 0;
  const bool closed = std::fclose(ctx.exchange_out) == 0;
  ctx.exchange_out = nullptr;
  if (!flushed || !closed) report_write_failure(ctx);
}

void write_exchange(RunContext& ctx, const void* data, size_t size) {
  if (!ctx.exchange_out) return;
  if (std::fwrite(data, 1, size, ctx.exchange_out) != size) {
    std::fclose(ctx.exchange_out);
    ctx.exchange_out = nullptr;
    report_write_failure(ctx);
  }
}

void open_exchange_for_output(RunContext& ctx) {
  if (ctx.exchange_out) {
    // An earlier stream on the file is closed without being written.
    std::fclose(ctx.exchange_out);
    ctx.exchange_out = nullptr;
  }
  // The file is removed before the open, so an open that then fails leaves no earlier output under
  // the path.
  platform::remove_file(ctx.cfg.exchange_path);
  std::FILE* f = nullptr;
  // An empty path or a directory gets no stream and is reported the same way as a failed open.
  if (!ctx.cfg.exchange_path.empty() && !platform::is_directory(ctx.cfg.exchange_path))
    f = std::fopen(ctx.cfg.exchange_path.c_str(), "wb");
  if (!f) {
    ctx.console.out(framed("Cannot open output file " + ctx.cfg.exchange_path));
    return;
  }
  ctx.exchange_out = f;
}

bool create_empty_file(RunContext& ctx, const std::string& path) {
  std::FILE* f = nullptr;
  if (!path.empty() && !platform::is_directory(path)) f = std::fopen(path.c_str(), "wb");
  // A file that opens but fails to close also counts as not created.
  if (!f || std::fclose(f) != 0) {
    ctx.console.out("****  error creating file " + path + " \n");
    return false;
  }
  return true;
}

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
