/*
 * Simulates a modem's far side on virtual time for in-process tests. Bytes the host writes go
 * through take_byte, which works by the current mode (command, transmit or receive): it gathers
 * command lines, records voice data, or watches for the DLE pair that ends a stream. Each complete
 * line goes to on_line, which queues an echo, scripted extras and a reply through send_later, and
 * can switch the mode. Each queued byte carries the virtual time at which it becomes readable, and
 * read moves the shared VirtualClock forward to meet it. Rig bundles the clock, modem, console and
 * run context, and resets them all between runs.
 */
#include "tests/support/fake_modem.h"

#include <algorithm>
#include <cstdio>

using namespace korva;

namespace fake {

void FakeModem::send_later(int64_t delay_ms, const std::string& bytes) {
  int64_t at = clock_.now_ms + delay_ms;
  // Clamping to the last queued time keeps incoming_ in time order, which read relies on because
  // it only inspects the front. For example, if bytes are queued at now+500, a later send_later(0,
  // ...) is also stamped now+500, so the reply never overtakes them.
  if (!incoming_.empty()) at = std::max(at, incoming_.back().first);
  for (char c : bytes) incoming_.emplace_back(at, static_cast<uint8_t>(c));
}

// Restores every field to its header default. A field added to FakeModem must also be reset here,
// or it keeps its value across runs of a reused rig.
void FakeModem::reset() {
  open_fails = false;
  echo = true;
  silent = false;
  takes_nothing = false;
  replies = {{"ATI3", "\r\nVM 1.0\r\n\r\nOK\r\n"}};
  default_reply = "\r\nOK\r\n";
  end_of_tx_reply = "\r\nOK\r\n";
  tx_events.clear();
  on_command.clear();
  flood_byte = -1;
  hook = nullptr;
  receive_stream.clear();
  on_receive_end = nullptr;
  commands.clear();
  transmissions.clear();
  written.clear();
  opens = closes = configures = 0;
  last_speed_index = -1;
  opened_name.clear();
  open_ = false;
  incoming_.clear();
  mode_ = Mode::command;
  line_.clear();
  tx_dle_ = false;
  tx_count_ = 0;
  rx_dle_ = false;
  cmd_dle_ = false;
}

bool FakeModem::open(const std::string& device_name) {
  // The name is recorded even when the open is made to fail. opens counts only successful opens.
  opened_name = device_name;
  if (open_fails) return false;
  ++opens;
  open_ = true;
  return true;
}

void FakeModem::close() {
  // closes counts only closes of an open port, so a repeated close leaves the count unchanged.
  if (open_) ++closes;
  open_ = false;
}

platform::ConfigureResult FakeModem::configure(int speed_index) {
  ++configures;
  last_speed_index = speed_index;
  platform::ConfigureResult r;
  // When the port is closed, both halves of the result report failure. Otherwise r keeps its
  // default values.
  if (!open_) {
    r.get_ok = r.set_ok = false;
    r.get_error = r.set_error = 9;
  }
  return r;
}

platform::PortResult FakeModem::read(uint8_t* buf, size_t max, int timeout_ms) {
  platform::PortResult r;
  if (!open_) {
    r.failed = true;
    r.error = 9;
    // A read on a closed port still uses up its whole timeout of virtual time, so a host loop that
    // retries it keeps the clock moving.
    clock_.now_ms += timeout_ms;
    return r;
  }
  // The flood answers only while no queued byte is due. It returns one byte without moving the
  // clock, so scripted bytes still get through once they are due.
  if (flood_byte >= 0 && mode_ == Mode::transmit && max > 0 &&
      (incoming_.empty() || incoming_.front().first > clock_.now_ms)) {
    buf[0] = static_cast<uint8_t>(flood_byte);
    r.count = 1;
    return r;
  }
  // Nothing is due within the timeout, so the whole timeout passes and count stays 0. For example,
  // with now 1000, the front at 1300 and a timeout of 200, the clock goes to 1200 and nothing is
  // read.
  if (incoming_.empty() || incoming_.front().first > clock_.now_ms + timeout_ms) {
    clock_.now_ms += timeout_ms;
    return r;
  }
  // The clock jumps forward (never back) to the first byte's time. Every byte due by then, up to
  // max, is handed over in this one read; later bytes stay queued.
  clock_.now_ms = std::max(clock_.now_ms, incoming_.front().first);
  while (r.count < max && !incoming_.empty() && incoming_.front().first <= clock_.now_ms) {
    buf[r.count++] = incoming_.front().second;
    incoming_.pop_front();
  }
  return r;
}

platform::PortResult FakeModem::write(const uint8_t* buf, size_t len, int timeout_ms) {
  platform::PortResult r;
  if (!open_) {
    r.failed = true;
    r.error = 9;
    return r;
  }
  // Here the write uses up its timeout, reports count 0, and leaves written unchanged.
  if (takes_nothing) {
    clock_.now_ms += timeout_ms;
    return r;
  }
  for (size_t i = 0; i < len; ++i) take_byte(buf[i]);
  written.append(reinterpret_cast<const char*>(buf), len);
  r.count = len;
  return r;
}

void FakeModem::take_byte(uint8_t b) {
  if (mode_ == Mode::transmit) {
    // Only DLE then ETX ends a transmission. DLE DLE and any other pair are kept as voice bytes,
    // and both bytes of the closing pair are appended to the transmission.
    if (tx_dle_) {
      tx_dle_ = false;
      if (b == 0x03) {
        transmissions.back().push_back(static_cast<char>(b));
        mode_ = Mode::command;
        if (!silent) send_later(0, end_of_tx_reply);
        return;
      }
    } else if (b == 0x10) {
      tx_dle_ = true;
    }
    transmissions.back().push_back(static_cast<char>(b));
    // tx_count_ counts every absorbed byte, so a doubled DLE counts as two, but the closing ETX is
    // not counted. An event fires only when the count equals after exactly, so each event fires at
    // most once per transmission.
    ++tx_count_;
    const int tx = static_cast<int>(transmissions.size()) - 1;
    for (const TxEvent& e : tx_events)
      if (e.tx == tx && e.after == tx_count_) send_later(e.delay_ms, e.bytes);
    return;
  }
  if (mode_ == Mode::receive) {
    if (rx_dle_) {
      rx_dle_ = false;
      // The reception ends on DLE followed by '!' or ETX. Any other byte in receive mode is
      // dropped.
      if (b == '!' || b == 0x03) {
        mode_ = Mode::command;
        if (on_receive_end) on_receive_end();
        if (!silent) send_later(0, std::string("\x10\x03") + "\r\nOK\r\n");
      }
    } else if (b == 0x10) {
      rx_dle_ = true;
    }
    return;
  }
  // DLE pairs in command mode (the end of a stream sent again) are no command text.
  if (cmd_dle_) {
    cmd_dle_ = false;
    return;
  }
  if (b == 0x10) {
    cmd_dle_ = true;
    return;
  }
  // A command ends at CR, and a following byte such as LF starts the next line's text.
  line_.push_back(static_cast<char>(b));
  if (b == '\r') {
    const std::string line = line_;
    line_.clear();
    // The recorded line keeps its CR, together with the virtual time at which it was completed.
    commands.push_back({clock_.now_ms, line});
    on_line(line);
  }
}

void FakeModem::on_line(const std::string& line) {
  // line always ends in CR here, because take_byte calls this only right after appending one.
  const std::string cmd = line.substr(0, line.size() - 1);
  if (hook) hook(cmd);
  // hook still sees commands when silent is set. Returning here also skips the mode switches
  // below, so a silent modem stays in command mode.
  if (silent) return;
  if (echo) send_later(0, line);
  // The order is echo, then extras, then reply. Because of the clamping in send_later, an extra
  // with a delay of 500 pushes the reply back to now+500 as well.
  auto range = on_command.equal_range(cmd);
  for (auto it = range.first; it != range.second; ++it)
    send_later(it->second.first, it->second.second);
  auto reply = replies.find(cmd);
  // An entry in replies takes precedence over the built-in CONNECT, but the mode switch below
  // happens either way.
  if (reply != replies.end()) {
    send_later(0, reply->second);
  } else if (cmd == "AT +VTX" || cmd == "AT #VTX") {
    send_later(0, "\r\nCONNECT\r\n");
  } else if (cmd == "AT +VRX" || cmd == "AT #VRX") {
    send_later(0, "\r\nCONNECT\r\n");
  } else {
    send_later(0, default_reply);
  }
  if (cmd == "AT +VTX" || cmd == "AT #VTX") {
    mode_ = Mode::transmit;
    transmissions.emplace_back();
    tx_count_ = 0;
    tx_dle_ = false;
  } else if (cmd == "AT +VRX" || cmd == "AT #VRX") {
    mode_ = Mode::receive;
    rx_dle_ = false;
    // The receive stream is queued right after CONNECT, at the same virtual time.
    send_later(0, receive_stream);
  }
}

Rig::Rig() {}

void Rig::reset() {
  clock.now_ms = VirtualClock::kStartMs;
  clock.slept_ms = 0;
  modem.reset();
  console.out_text.clear();
  console.err_text.clear();
  // The exchange file is closed before the pointer is dropped, so a reused rig does not keep it
  // open across runs.
  if (ctx.exchange_out) std::fclose(ctx.exchange_out);
  ctx.exchange_out = nullptr;
  ctx.cfg = RunConfig{};
  ctx.link = ModemLink{};
  ctx.call = CallState{};
  // Only the voice length and suffix are reset; the buffer's contents stay.
  ctx.voice.voice_length = 0;
  ctx.voice.message_suffix.reset();
  ctx.recording_mode = false;
  ctx.second_arg.reset();
}

void Rig::ready(const std::string& family) {
  ctx.cfg.device_name = "COM7";
  ctx.cfg.exchange_path = "korvin_COM7";
  ctx.cfg.completion_path = "korvin2_COM7";
  ctx.cfg.code_path = "code_COM7";
  ctx.link.port_name = "COM7";
  // The result of open is ignored, so with open_fails set the port stays closed.
  modem.open("COM7");
  // Any family string other than "+" or "#" maps to none.
  ctx.link.family = family == "+" ? Family::plus : family == "#" ? Family::hash : Family::none;
}

std::vector<std::string> Rig::command_texts() const {
  std::vector<std::string> out;
  for (const Sent& s : modem.commands) out.push_back(s.text);
  return out;
}

}  // namespace fake
