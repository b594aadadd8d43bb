// The voice command set in both families, and the release of the line.
#include "korva/modem/voice_commands.h"

#include "korva/core/run_context.h"
#include "korva/modem/response_reader.h"
#include "korva/modem/serial_ops.h"

namespace korva {

namespace {

bool family_is(const RunContext& ctx, Family family) { return ctx.link.family == family; }

}  // namespace

bool set_compression(RunContext& ctx) {
  std::string& compression = ctx.link.compression;
  compression = ctx.cfg.compression;
  if (family_is(ctx, Family::hash)) {
    if (compression == "STANDARD") return true;
    send_command(ctx, "AT #VSM=" + compression + "\r");
    if (wait_ok(ctx)) return true;
    ctx.console.out("****  Error #VSM=" + compression + "\n\r");
    return false;
  }
  if (family_is(ctx, Family::plus)) {
    if (compression == "STANDARD") compression = "131";
    send_command(ctx, "AT +VSM=" + compression + "\r");
    if (wait_ok(ctx)) return true;
    ctx.console.out("****  Error +VSM=" + compression + "\n\r");
    return false;
  }
  return true;
}

bool setup_voice_line(RunContext& ctx) {
  const ModemLink& link = ctx.link;
  std::string cls, line;
  if (family_is(ctx, Family::hash)) {
    cls = "AT #CLS=8\r";
    line = "AT #VLS=0 #VRA=" + link.vra_value + " #VRN=" + link.vrn_value + "\r";
  } else if (family_is(ctx, Family::plus)) {
    cls = "AT +FCLASS=8\r";
    line = "AT +VLS=0 ;+VGT=50 ;+VRA=" + link.vra_value + " ;+VRN=" + link.vrn_value + "\r";
  } else {
    return true;
  }
  send_command(ctx, cls);
  if (!wait_ok(ctx)) return false;
  send_command(ctx, line);
  if (!wait_ok(ctx)) return false;
  return set_compression(ctx);
}

bool start_voice_transmit(RunContext& ctx) {
  send_command(ctx, family_is(ctx, Family::hash) ? "AT #VTX\r" : "AT +VTX\r");
  ctx.link.transmit_running = true;
  ctx.link.tx_pair_open = false;
  return wait_connect(ctx);
}

bool start_voice_receive(RunContext& ctx) {
  send_command(ctx, family_is(ctx, Family::hash) ? "AT #VRX\r" : "AT +VRX\r");
  ctx.link.receive_running = true;
  return wait_connect(ctx);
}

void send_tone(RunContext& ctx) {
  send_command(ctx,
               family_is(ctx, Family::hash) ? "AT #VTS=[880,0,10]\r" : "AT +VTS=[1060,,120]\r");
  // The tone is a courtesy: a modem that does not confirm it changes nothing.
  static_cast<void>(wait_ok(ctx));
}

void end_transmission(RunContext& ctx) {
  std::string pair;
  // A DLE left open would turn the DLE of the end pair into data.
  if (ctx.link.tx_pair_open) pair.push_back(static_cast<char>(DLE));
  pair.push_back(static_cast<char>(DLE));
  pair.push_back(static_cast<char>(ETX));
  ctx.link.tx_pair_open = false;
  ctx.link.transmit_running = false;
  send_command(ctx, pair);
}

void release_line(RunContext& ctx) {
  ModemLink& link = ctx.link;
  std::string end;
  // DLE ETX does not end a "+" reception; DLE '!' does.
  if (link.receive_running && family_is(ctx, Family::plus)) end += "\x10!";
  if (link.transmit_running && link.tx_pair_open) end.push_back(static_cast<char>(DLE));
  end += "\x10\x03";
  link.receive_running = false;
  link.transmit_running = false;
  link.tx_pair_open = false;
  send_command(ctx, end);
  link.response_timeout_s = 5;
  close_port(ctx);
  if (!open_port(ctx)) ctx.console.out("****  error opening " + ctx.link.port_name + "  ****\r\n");
  configure_port(ctx);
  if (ctx.tracing()) pause_seconds(ctx, 2);
  // Before a family is chosen there is no class-reset command to send.
  if (family_is(ctx, Family::hash) || family_is(ctx, Family::plus)) {
    send_command(ctx, family_is(ctx, Family::hash) ? "AT #CLS=0\r" : "AT +FCLASS=0\r");
    // The line is released whatever the modem answers: the run ends here.
    static_cast<void>(wait_ok(ctx));
  }
  send_command(ctx, "AT H0\r");
  static_cast<void>(wait_ok(ctx));
}

}  // namespace korva
