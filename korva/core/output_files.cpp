/*
 * Manages the exchange output stream held in the run context. Opening replaces any earlier file,
 * writes append while the stream is open, and closing flushes it. Any failure closes the stream,
 * nulls it and reports to the console, so later writes do nothing.
 */
#include "korva/core/output_files.h"

#include <cstdio>

#include "korva/core/console_text.h"
#include "korva/core/run_context.h"
#include "platform/files.h"

namespace korva {

static void report_write_failure(RunContext& ctx) {
  ctx.console.out(framed("Cannot write output file " + ctx.cfg.exchange_path));
}

void close_exchange(RunContext& ctx) {
  if (!ctx.exchange_out) return;
  // Both flush and close are attempted, so the stream is released even when the flush fails.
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
  // The old file goes first, so a failed open leaves no earlier exchange content behind.
  platform::remove_file(ctx.cfg.exchange_path);
  std::FILE* f = nullptr;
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
  // An empty path or a directory counts as a failed create.
  if (!path.empty() && !platform::is_directory(path)) f = std::fopen(path.c_str(), "wb");
  if (!f || std::fclose(f) != 0) {
    ctx.console.out("****  error creating file " + path + " \n");
    return false;
  }
  return true;
}

}  // namespace korva
