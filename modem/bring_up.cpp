// Brings the modem from power-on state to voice mode and picks the command family.
#include "modem/bring_up.h"

#include "core/console_text.h"
#include "core/run_context.h"
#include "modem/response_reader.h"
#include "modem/serial_ops.h"
#include "modem/voice_commands.h"

namespace {

// Sends a bring-up command and acknowledges its "OK"; false on a time-out.
bool acknowledged_command(RunContext& ctx, const char* command) {
  ctx.link.last_command = command;
  ctx.link.io_buffer = command;
  send_io_buffer(ctx);
  wait_ok(ctx);
  // A time-out returns before report_ok, so the caller ends the bring-up at the first unanswered
  // command.
  if (ctx.link.response_timed_out) return false;
  report_ok(ctx);
  return true;
}

// Speed indexes 0 to 2 map to the printed port settings; any other index gives nullptr, and then
// nothing is printed.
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
  link.io_buffer = "ATI3\r";
  send_io_buffer(ctx);
  // A bounded wait: 64 KiB of bytes without the echo ends it as a time-out.
  link.wait_bytes = 0;
  link.wait_bounded = true;
  // Lines before the modem's echo of ATI3, which E1 turned on, are skipped; the line after the
  // echo is the identification.
  do {
    read_response(ctx);
    if (link.response_timed_out) return false;
  } while (link.response_line != "ATI3");
  read_response(ctx);
  if (link.response_timed_out) return false;
  // A modem that rejects ATI3 still passes; only a time-out fails the bring-up here.
  if (link.response_line == "ERROR") return true;
  ctx.console.out(framed("The Modem model is " + link.response_line));
  wait_ok(ctx);
  return !link.response_timed_out;
}

}  // namespace

int bring_up_modem(RunContext& ctx) {
  ModemLink& link = ctx.link;
  const RunConfig& cfg = ctx.cfg;
  ctx.console.out(framed("Device " + cfg.device_name + " is opened"));
  configure_port(ctx);
  pause_seconds(ctx, 2);
  if (const char* line = settings_line(cfg.speed_index)) {
    ctx.report_text = line;
    print_report(ctx);
  }
  if (!acknowledged_command(ctx, "ATZ\r")) return 1;
  if (!acknowledged_command(ctx, "AT E1 H0 L0\r")) return 1;
  if (!read_identification(ctx)) return 1;
  pause_seconds(ctx, 1);
  // Example: speed index 1 with local_mode 0 gives dialect "#", VRA 70 and VRN 120; local_mode 1
  // gives 0 and 0 whatever the speed.
  link.dialect = cfg.speed_index == 2 ? "+" : "#";
  if (cfg.local_mode == 1) {
    link.vra_value = "0";
    link.vrn_value = "0";
  } else if (cfg.speed_index == 0) {
    link.vra_value = "150";
    link.vrn_value = "255";
  } else if (link.dialect == "#") {
    link.vra_value = "70";
    link.vrn_value = "120";
  } else {
    link.vra_value = "50";
    link.vrn_value = "100";
  }
  // The failure of setup_voice_line is read from response_timed_out, checked next.
  setup_voice_line(ctx);
  if (link.response_timed_out != 0) {
    ctx.console.out("****  Error MODEM_INIT the modem code is " + link.dialect + "\n\r");
    return 1;
  }
  return 0;
}
