#pragma once
#include <cstddef>
#include <string>

namespace korva {

struct RunContext;

void open_exchange_for_output(RunContext& ctx);
bool create_empty_file(RunContext& ctx, const std::string& path);
// Writes to the exchange output stream when it is open; a failed write closes
// the stream and is reported.
void write_exchange(RunContext& ctx, const void* data, size_t size);
// Closes the exchange output stream, reporting a failed write or close.
void close_exchange(RunContext& ctx);

}  // namespace korva
