#pragma once

struct RunContext;

// Brings the modem to voice mode and picks the command family; 1 on failure.
int bring_up_modem(RunContext& ctx);
