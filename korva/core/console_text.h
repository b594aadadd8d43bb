#pragma once
#include <string>

namespace korva {

struct RunContext;

constexpr int kExitNormal = 0;
constexpr int kExitInterrupted = 98;
constexpr int kExitUsage = 2;

// A status line: "****  " text "  ****" and LF CR.
std::string framed(const std::string& text);

// "<last command> is OK" without the command's CR.
void report_ok(RunContext& ctx);

extern const char* const kInterruptLine;

}  // namespace korva
