#include "fuzz/whole_run/modem_port.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace wholerun {

namespace {

vmodem::EngineOptions engine_options() {
  vmodem::EngineOptions o;
  // Each run's voice is counted, not kept: keeping it would cost every run.
  o.keep_voice = false;
  // A flood goes at about the line rate; unpaced, virtual time would never
  // move while the program reads it.
  o.flood_bytes_per_ms = 10;
  return o;
}

}  // namespace

void ModemPort::reset(const vmodem::Script& script) {
  engine_.emplace(script, static_cast<vmodem::Device&>(*this), engine_options());
  host_open_ = false;
  host_generation_ = -1;
  opens_ = 0;
  ran_at_ = -1;
  host_acted_ = false;
  line_from_message_.clear();
  engine_->begin();
}

const std::vector<vmodem::CommandRecord>& ModemPort::lines() const {
  static const std::vector<vmodem::CommandRecord> none;
  return engine_ ? engine_->commands() : none;
}

bool ModemPort::open(const std::string&) {
  if (!engine_ || !engine_->present()) return false;
  host_open_ = true;
  host_generation_ = engine_->generation();
  ++opens_;
  return true;
}

void ModemPort::close() { host_open_ = false; }

platform::ConfigureResult ModemPort::configure(int) {
  platform::ConfigureResult r;
  if (!host_alive()) {
    r.get_ok = r.set_ok = false;
    r.get_error = r.set_error = EIO;
  }
  return r;
}

int64_t ModemPort::run_due() {
  ran_at_ = now();
  host_acted_ = false;
  return engine_->run_due();
}

platform::PortResult ModemPort::read(uint8_t* buf, size_t max, int timeout_ms) {
  platform::PortResult r;
  const int64_t deadline = now() + std::max(timeout_ms, 0);
  for (;;) {
    // While bytes wait and neither time nor the host moved, nothing new is due.
    const bool settled = !engine_->pending().empty() && ran_at_ == now() && !host_acted_;
    const int64_t next = !host_alive() ? vmodem::ModemEngine::kNever : settled ? now() : run_due();
    if (!host_alive()) {
      // A device that is gone takes the whole time-out, as the real port does.
      r.failed = true;
      r.error = EIO;
      if (!clock_.advance_to(deadline)) r.woken = true;
      return r;
    }
    const std::string_view pending = engine_->pending();
    if (!pending.empty() && max > 0) {
      const size_t n = std::min(max, pending.size());
      std::memcpy(buf, pending.data(), n);
      engine_->take(n);
      r.count = n;
      return r;
    }
    if (next > deadline) {
      if (!clock_.advance_to(deadline)) r.woken = true;
      return r;
    }
    if (!clock_.advance_to(std::max(next, now()), true)) {
      r.woken = true;
      return r;
    }
  }
}

platform::PortResult ModemPort::write(const uint8_t* buf, size_t len, int timeout_ms) {
  platform::PortResult r;
  const int64_t deadline = now() + std::max(timeout_ms, 0);
  if (!host_alive()) {
    r.failed = true;
    r.error = EIO;
    if (!clock_.advance_to(deadline)) r.woken = true;
    return r;
  }
  const int64_t rate = engine_->script().tx_rate;
  const uintptr_t from = reinterpret_cast<uintptr_t>(buf);
  const bool message = from >= message_begin_ && from - message_begin_ < message_size_;
  size_t i = 0;
  for (; i < len; ++i) {
    if (engine_->state().mode == vmodem::Mode::transmit && rate > 0) {
      // The line takes voice data at its rate; the write waits for it.
      const int64_t at =
          engine_->tx_started_us() / 1000 + (engine_->tx_absorbed() + 1) * 1000 / rate;
      if (at > now()) {
        if (at > deadline) {
          if (!clock_.advance_to(deadline)) r.woken = true;
          break;
        }
        if (!clock_.advance_to(at, true)) {
          r.woken = true;
          break;
        }
        run_due();
        if (!host_alive()) {
          r.failed = true;
          r.error = EIO;
          break;
        }
      }
    }
    host_acted_ = true;
    engine_->input(reinterpret_cast<const char*>(buf + i), 1);
    line_from_message_.resize(engine_->commands().size(), message);
    if (!host_alive()) {
      ++i;
      r.failed = i < len;
      r.error = EIO;
      break;
    }
  }
  r.count = i;
  return r;
}

}  // namespace wholerun
