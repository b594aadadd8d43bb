// The port operations of the modem dialogue: every wait and pause here also
// ends early when a stop is requested, and then unwinds the flow.
#include "korva/modem/serial_ops.h"

#include <cerrno>

#include "korva/core/console_text.h"
#include "korva/core/run_context.h"

namespace korva {

bool open_port(RunContext& ctx) {
  check_stop(ctx);
  ctx.link.read_timeout_s = 2;
  std::string& name = ctx.link.port_name;
  name = ctx.cfg.device_name.size() < 3 ? "COM" + ctx.cfg.device_name : ctx.cfg.device_name;
  if (!ctx.port.open(name)) {
    ctx.console.out(framed("Error opening " + name));
    return false;
  }
  return true;
}

void close_port(RunContext& ctx) { ctx.port.close(); }

void configure_port(RunContext& ctx) {
  const platform::ConfigureResult r = ctx.port.configure(ctx.cfg.speed_index);
  if (!r.get_ok) ctx.console.sys_err("err1\n", r.get_error);
  if (!r.set_ok) ctx.console.sys_err("err2\n", r.set_error);
}

// Every read of the port: unwinds on a stop, reports a port that is not usable.
static size_t port_read(RunContext& ctx, uint8_t* buf, size_t max, int timeout_ms) {
  check_stop(ctx);
  const platform::PortResult r = ctx.port.read(buf, max, timeout_ms);
  if (r.woken) check_stop(ctx);
  if (r.failed && !ctx.stop_requested()) {
    // The port is not usable: the time-out profile cannot be applied either.
    ctx.console.sys_err("err3\n", r.error);
    ctx.console.sys_err("err4\n", r.error);
  }
  return r.count;
}

static std::optional<uint8_t> read_one(RunContext& ctx, int timeout_ms) {
  uint8_t byte = 0;
  if (port_read(ctx, &byte, 1, timeout_ms) == 0) return std::nullopt;
  return byte;
}

std::optional<uint8_t> read_byte_wait(RunContext& ctx) {
  return read_one(ctx, ctx.link.read_timeout_s * 1000);
}

std::optional<uint8_t> read_byte_poll(RunContext& ctx, int timeout_ms) {
  return read_one(ctx, timeout_ms);
}

size_t read_chunk(RunContext& ctx, uint8_t* buf, size_t max) {
  return port_read(ctx, buf, max, ctx.link.read_timeout_s * 1000);
}

VoiceWrite write_voice(RunContext& ctx, const uint8_t* data, size_t len) {
  check_stop(ctx);
  const platform::PortResult r = ctx.port.write(data, len, kWriteTimeoutMs);
  if (r.failed && !ctx.stop_requested()) ctx.console.sys_err("error writing\n", r.error);
  return {r.count, r.woken};
}

size_t send_voice(RunContext& ctx, const uint8_t* data, size_t len) {
  const VoiceWrite w = write_voice(ctx, data, len);
  if (w.woken) check_stop(ctx);
  return w.taken;
}

void send_command(RunContext& ctx, const std::string& text) {
  // A command that the port does not take whole shows in the reply wait.
  (void)send_voice(ctx, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void trace_received(RunContext& ctx, uint8_t byte) {
  if (ctx.tracing() && byte != 0) ctx.console.out(std::string(1, static_cast<char>(byte)));
}

bool is_disconnect_code(const RunContext& ctx, uint8_t code) {
  return code == static_cast<uint8_t>(ctx.cfg.disconnect_codes[0]) ||
         code == static_cast<uint8_t>(ctx.cfg.disconnect_codes[1]);
}

void pause_seconds(RunContext& ctx, int seconds) {
  check_stop(ctx);
  if (seconds > 0 && !ctx.clock.sleep_ms(static_cast<int64_t>(seconds) * 1000)) check_stop(ctx);
}

}  // namespace korva
