#pragma once
#include <cstddef>
#include <string>

struct RunContext;

constexpr int kExitNormal = 0;
constexpr int kExitInterrupted = 98;
constexpr int kExitUsage = 2;

// A status line: "****  " text "  ****" and LF CR.
std::string framed(const std::string& text);

void print_report(RunContext& ctx);
void report_ok(RunContext& ctx);
void open_exchange_for_output(RunContext& ctx);
bool create_empty_file(RunContext& ctx, const std::string& path);
// Writes the marker, closes the exchange file, releases the line and creates
// the completion file. The caller ends the process with exit code 0.
void end_of_run(RunContext& ctx, const std::string& marker);
// `open_exchange_for_output`, then `end_of_run`.
int finish_with_marker(RunContext& ctx, const std::string& marker);
// The interrupt path, on the main flow: exchange file deleted, line released,
// completion file created. Returns the exit code 98.
int on_console_interrupt(RunContext& ctx);
// Writes to the exchange output stream when it is open; a failed write closes
// the stream and is reported.
void write_exchange(RunContext& ctx, const void* data, size_t size);
// Closes the exchange output stream, reporting a failed write or close.
void close_exchange(RunContext& ctx);

extern const char* const kInterruptLine;
