// Brings the modem from power-on state to voice mode and picks the command family.
#include "korva/modem/bring_up.h"

#include <string>
#include <utility>

#include "korva/core/console_text.h"
#include "korva/core/run_context.h"
#include "korva/modem/response_reader.h"
#include "korva/modem/serial_ops.h"
#include "korva/modem/voice_commands.h"

namespace korva {

namespace {

// Sends a bring-up command and acknowledges its "OK"; false on a time-out.
bool acknowledged_command(RunContext& ctx, const char* command) {
  ctx.link.last_command = command;
  send_command(ctx, command);
  if (!wait_ok(ctx)) return false;
  report_ok(ctx);
  return true;
}

const char* settings_line(int speed_index) {
  switch (speed_index) {
    case 0:
      return "\rDevice settings=19200,8,N,1 \n\r";
    case 1:
      return "\rDevice settings=38400,8,N,1 \n\r";
    case 2:
      return "\rDevice settings=115200,8,N,1 \n\r";
    default:
      return nullptr;
  }
}

// Reads the identification after "ATI3"; false on a time-out.
bool read_identification(RunContext& ctx) {
  ModemLink& link = ctx.link;
  send_command(ctx, "ATI3\r");
  link.wait_bytes = 0;
  link.wait_bounded = true;
  do {
    if (!read_response(ctx)) return false;
  } while (link.response_line != "ATI3");
  if (!read_response(ctx)) return false;
  if (link.response_line == "ERROR") return true;
  ctx.console.out(framed("The Modem model is " + link.response_line));
  return wait_ok(ctx);
}

struct RingbackTimers {
  std::string vra, vrn;
};

// Built whole and moved into the link: assigning the short literals in place
// brings out a false -Wrestrict of GCC 12 at -O3.
RingbackTimers ringback_timers(const RunConfig& cfg, Family family) {
  if (cfg.zero_ringback) return {"0", "0"};
  if (cfg.speed_index == 0) return {"150", "255"};
  if (family == Family::hash) return {"70", "120"};
  return {"50", "100"};
}

}  // namespace

bool bring_up_modem(RunContext& ctx) {
  ModemLink& link = ctx.link;
  const RunConfig& cfg = ctx.cfg;
  ctx.console.out(framed("Device " + link.port_name + " is opened"));
  configure_port(ctx);
  pause_seconds(ctx, 2);
  if (const char* line = settings_line(cfg.speed_index)) ctx.console.out(line);
  if (!acknowledged_command(ctx, "ATZ\r")) return false;
  if (!acknowledged_command(ctx, "AT E1 H0 L0\r")) return false;
  if (!read_identification(ctx)) return false;
  pause_seconds(ctx, 1);
  link.family = cfg.speed_index == 2 ? Family::plus : Family::hash;
  RingbackTimers timers = ringback_timers(cfg, link.family);
  link.vra_value = std::move(timers.vra);
  link.vrn_value = std::move(timers.vrn);
  if (!setup_voice_line(ctx)) {
    ctx.console.out(std::string("****  Error MODEM_INIT the modem code is ") +
                    family_sign(link.family) + "\n\r");
    return false;
  }
  return true;
}

}  // namespace korva
