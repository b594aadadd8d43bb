#pragma once

struct RunContext;

// Collects keys against the per-key time limit.
void collect_dtmf(RunContext& ctx);
