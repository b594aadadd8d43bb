#pragma once

namespace korva {

struct RunContext;

// Brings the modem to voice mode and picks the command family; false when
// the modem did not answer in time.
[[nodiscard]] bool bring_up_modem(RunContext& ctx);

}  // namespace korva
