#pragma once

namespace korva {

struct RunContext;

// How a key entry ended: an entry to judge (confirmed by '*', completed without
// star, or '#' alone), no key within the per-key time limit, or the far end gone.
enum class KeyWait { entry, timed_out, hung_up };

// Collects keys into the entry against the per-key time limit.
[[nodiscard]] KeyWait collect_dtmf(RunContext& ctx);

}  // namespace korva
