#include "vmodem/virtual_modem.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "vmodem/at_command.h"
#include "vmodem/command_line.h"
#include "vmodem/pty.h"

namespace vmodem {

namespace {

constexpr char kDle = 0x10;
constexpr char kEtx = 0x03;
constexpr size_t kLineLimit = 65536;  // longer command lines are cut
constexpr size_t kLowWater = 8192;    // streams top the output up to about this
constexpr size_t kChunk = 4096;

}  // namespace

const char* mode_name(Mode m) {
  switch (m) {
    case Mode::transmit:
      return "transmit";
    case Mode::receive:
      return "receive";
    default:
      return "command";
  }
}

std::vector<uint8_t> Reception::before_event() const {
  if (event_offset < 0 || static_cast<size_t>(event_offset) >= sent.size()) return sent;
  return {sent.begin(), sent.begin() + event_offset};
}

std::vector<uint8_t> caller_data(const CallerStream& stream, size_t count) {
  std::vector<uint8_t> out(count);
  for (size_t i = 0; i < count; ++i)
    out[i] = stream.pattern.empty() ? static_cast<uint8_t>(i & 0xff)
                                    : stream.pattern[i % stream.pattern.size()];
  return out;
}

struct VirtualModem::Impl {
  explicit Impl(Script s) : script(std::move(s)) {}

  Script script;
  std::string link;
  std::chrono::steady_clock::time_point t0;
  std::thread thread;
  std::atomic<bool> stopping{false};
  int wake[2] = {-1, -1};
  bool running = false;

  // Everything below is shared with the readers and guarded by `mu`.
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  Pty pty;
  std::vector<CommandRecord> commands;
  std::vector<Transmission> txs;
  std::vector<Reception> rxs;
  ModemState st;

  std::string line;        // command line being gathered
  std::string out;         // bytes waiting to go to the host
  size_t out_plain = 0;    // leading bytes of `out` that belong to no reception
  bool dle = false;        // voice data from the host ended in the first half of a pair
  int generation = 0;      // one per terminal; output scheduled for an older one is dropped
  bool flooding = false;   // also mutes every reply
  int64_t flood_left = 0;  // -1 for no end
  uint8_t flood_byte = 0;

  struct Timed {
    int64_t due;
    int generation;
    std::function<void()> fn;
  };
  std::vector<Timed> timers;

  std::chrono::steady_clock::time_point tx_clock;  // when the line began to take voice data

  CallerStream stream;
  int64_t stream_data = 0, stream_wire = 0;
  bool event_sent = false, stream_stopped = false;

  bool ring_armed = false, ring_done = false;
  int rings_sent = 0;
  int64_t last_command_ms = -1, next_ring_ms = 0;

  std::vector<int> matches;  // per event: matching command lines so far
  std::vector<bool> fired;

  int64_t now() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 t0)
        .count();
  }

  // Runs `fn` after `delay_ms`; at once when there is no delay, so that an
  // event set off by a command can come before that command's reply.
  void after(int64_t delay_ms, std::function<void()> fn) {
    if (delay_ms <= 0) {
      fn();
      return;
    }
    timers.push_back({now() + delay_ms, generation, std::move(fn)});
  }

  void emit(const std::string& bytes) {
    if (pty.control < 0) return;
    out += bytes;
    if (st.mode != Mode::receive) out_plain = out.size();
  }

  bool muted() const { return flooding || script.answering == Answering::silent; }

  void reply(const std::string& bytes) {
    if (!muted()) emit(bytes);
  }

  // Final result of a command line, after the scripted delay.
  void finish(const std::string& bytes, std::function<void()> then = nullptr) {
    auto act = [this, bytes, then] {
      reply(bytes);
      if (then) then();
    };
    if (script.reply_delay_ms > 0) {
      after(script.reply_delay_ms, act);
    } else {
      act();
    }
  }

  // ---- scripted events ----

  void fire(const Event& e) {
    const Action& a = e.action;
    const int64_t d = e.when.delay_ms;
    switch (a.kind) {
      case Action::Kind::keys:
        for (size_t i = 0; i < a.codes.size(); ++i) {
          const char code = a.codes[i];
          after(d + static_cast<int64_t>(i) * a.gap_ms, [this, code] { emit({kDle, code}); });
        }
        break;
      case Action::Kind::line:
        after(d, [this, text = a.text] { emit(framed(text)); });
        break;
      case Action::Kind::flood:
        after(d, [this, a] {
          flooding = true;
          flood_byte = a.flood_byte;
          flood_left = a.flood_count == 0 ? -1 : a.flood_count;
        });
        break;
      case Action::Kind::vanish:
        after(d, [this, a] { vanish(a.recreate, a.recreate_delay_ms); });
        break;
      case Action::Kind::silence:
        // With no delay this comes before the triggering command runs, which
        // then gets no reply and has no effect either.
        after(d, [this] { script.answering = Answering::silent; });
        break;
    }
  }

  void check_events(Trigger::Kind kind, const std::string& text, int index, int64_t bytes) {
    for (size_t i = 0; i < script.events.size(); ++i) {
      const Event& e = script.events[i];
      if (fired[i] || e.when.kind != kind) continue;
      if (kind == Trigger::Kind::command) {
        if (!contains_nocase(text, e.when.text) || ++matches[i] < e.when.index) continue;
      } else if (kind != Trigger::Kind::start && (e.when.index != index || bytes < e.when.bytes)) {
        continue;
      }
      fired[i] = true;
      fire(e);
    }
  }

  void vanish(bool recreate, int delay_ms) {
    remove_link(link, pty.device_path);
    close_pty(pty);
    ++st.vanished;
    out.clear();
    out_plain = 0;
    line.clear();
    dle = flooding = false;
    st.mode = Mode::command;
    ++generation;
    if (!recreate) return;
    after(delay_ms, [this] {
      std::string error;
      if (!open_pty(pty, error)) return;
      if (!place_link(link, pty.device_path, error)) return;
      const int vanished = st.vanished;
      st = ModemState{};
      st.vanished = vanished;
    });
  }

  // ---- command mode ----

  void on_command_byte(char b) {
    if (st.echo && !script.echo_never && !muted()) emit(std::string(1, b));
    if (b != '\r') {
      if (line.size() < kLineLimit) line += b;
      return;
    }
    std::string raw = std::move(line);
    line.clear();
    raw += '\r';
    run_line(raw);
  }

  void run_line(const std::string& raw) {
    const size_t at = find_at_prefix(raw);
    CommandRecord rec{now(), raw, at == std::string::npos ? std::string() : raw.substr(at)};
    commands.push_back(rec);
    cv.notify_all();
    if (rec.text.empty()) return;  // no command on the line: ignored, as by any modem
    last_command_ms = rec.ms;
    if (script.ring.after_command.empty() || contains_nocase(rec.text, script.ring.after_command))
      ring_armed = true;
    check_events(Trigger::Kind::command, rec.text, 0, 0);
    if (pty.control < 0) return;  // the command made the modem vanish
    const std::string body = rec.text.substr(2, rec.text.size() - 3);
    if (script.answering == Answering::error) {
      finish(framed("ERROR"));
    } else if (script.answering == Answering::normal) {
      execute(body);
    }
  }

  void off_hook() {
    if (st.on_hook && rings_sent > 0) ring_done = true;
    st.on_hook = false;
  }

  void dial() {
    off_hook();
    const auto& d = script.dial;
    for (int i = 0; i < d.ringing; ++i)
      after(d.delay_ms + int64_t{i} * d.ringing_gap_ms, [this] { reply(framed("RINGING")); });
    if (d.result.empty()) return;
    after(d.delay_ms + int64_t{d.ringing} * d.ringing_gap_ms, [this, result = d.result] {
      reply(framed(result));
      if (result != "VCON" && result != "OK" && result.rfind("CONNECT", 0) != 0) st.on_hook = true;
    });
  }

  void start_receive() {
    st.mode = Mode::receive;
    out_plain = out.size();
    dle = false;
    rxs.push_back({});
    rxs.back().start_ms = now();
    const auto it = script.receptions.find(static_cast<int>(rxs.size()));
    stream = it == script.receptions.end() ? CallerStream{} : it->second;
    stream_data = stream_wire = 0;
    event_sent = stream_stopped = false;
  }

  void end_receive(char code) {
    out.resize(out_plain);  // what the line has not taken is never sent
    Reception& r = rxs.back();
    r.end_code = code;
    r.end_ms = now();
    st.mode = Mode::command;
    reply(std::string{kDle, kEtx} + framed("OK"));
  }

  // Runs the commands of one line and answers it.
  void execute(const std::string& body) {
    using Kind = LineOutcome::Kind;
    const LineOutcome o = run_command_line(body, script, st, [this] { off_hook(); });
    switch (o.kind) {
      case Kind::result:
        return finish(o.text);
      case Kind::transmit:
        st.mode = Mode::transmit;
        dle = false;
        txs.push_back({});
        txs.back().start_ms = now();
        tx_clock = std::chrono::steady_clock::now();
        return finish(o.text, [this] { tx_clock = std::chrono::steady_clock::now(); });
      case Kind::receive:
        return finish(o.text, [this] { start_receive(); });
      case Kind::answer:
        ring_done = true;
        if (!o.text.empty()) finish(o.text);
        return;
      case Kind::dial:
        if (!o.text.empty()) reply(o.text);
        dial();
        return;
    }
  }

  // ---- voice modes ----

  void on_transmit_byte(char b) {
    Transmission& t = txs.back();
    t.bytes.push_back(static_cast<uint8_t>(b));
    if (dle) {
      dle = false;
      if (b == kEtx) {
        t.ended = true;
        t.end_ms = now();
        st.mode = Mode::command;
        finish(framed("OK"));
      }
    } else if (b == kDle) {
      dle = true;
    }
    check_events(Trigger::Kind::tx, "", static_cast<int>(txs.size()),
                 static_cast<int64_t>(t.bytes.size()));
  }

  void on_receive_byte(char b) {
    if (dle) {
      dle = false;
      if (b == '!' || b == kEtx) end_receive(b);
    } else if (b == kDle) {
      dle = true;
    }
  }

  void on_input(const char* data, size_t n) {
    const int gen = generation;
    for (size_t i = 0; i < n && gen == generation; ++i) {  // bytes of a vanished terminal are lost
      switch (st.mode) {
        case Mode::command:
          on_command_byte(data[i]);
          break;
        case Mode::transmit:
          on_transmit_byte(data[i]);
          break;
        case Mode::receive:
          on_receive_byte(data[i]);
          break;
      }
    }
  }

  // How many bytes of voice data the line takes now in transmit at the
  // scripted rate; -1 without a limit. At 0, `wait_ms` gets the time until a
  // few milliseconds' worth is due, so that the modem neither spins nor reads
  // byte by byte.
  int64_t tx_allowance(int64_t& wait_ms) const {
    const int64_t rate = script.tx_rate;
    if (st.mode != Mode::transmit || rate <= 0 || txs.empty()) return -1;
    const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - tx_clock)
                           .count();
    const int64_t due = rate * (us / 1000000) + rate * (us % 1000000) / 1000000;
    const int64_t absorbed = static_cast<int64_t>(txs.back().bytes.size());
    const int64_t quantum = std::max<int64_t>(1, rate / 200);
    if (due - absorbed >= quantum) return due - absorbed;
    const int64_t next = absorbed + quantum;  // due at second next / rate
    const int64_t next_us = next / rate * 1000000 + next % rate * 1000000 / rate;
    wait_ms = std::max<int64_t>(1, (next_us - us + 999) / 1000);
    return 0;
  }

  // Tops up the caller's stream and a flood. Returns the ms until more may
  // be produced, or -1 when nothing waits on time.
  int64_t produce() {
    int64_t wait = -1;
    if (st.mode == Mode::receive && !stream_stopped && out.size() < kLowWater) {
      int64_t allowed = static_cast<int64_t>(kChunk);
      if (stream.rate > 0) {
        const int64_t due = stream.rate * (now() - rxs.back().start_ms) / 1000;
        allowed = std::min<int64_t>(allowed, due - stream_data);
        if (allowed <= 0) wait = 5;
      }
      std::string chunk;
      for (int64_t i = 0; i < allowed; ++i) {
        if (stream.event && !event_sent && stream_data == stream.event_at) {
          rxs.back().event_offset = stream_wire + static_cast<int64_t>(chunk.size());
          chunk += {kDle, stream.event};
          event_sent = true;
        }
        if (stream.stop_after >= 0 && stream_data >= stream.stop_after) {
          stream_stopped = true;
          break;
        }
        const uint8_t b =
            stream.pattern.empty()
                ? static_cast<uint8_t>(stream_data & 0xff)
                : stream.pattern[static_cast<size_t>(stream_data) % stream.pattern.size()];
        chunk += static_cast<char>(b);
        if (b == kDle) chunk += kDle;
        ++stream_data;
      }
      stream_wire += static_cast<int64_t>(chunk.size());
      emit(chunk);
    }
    if (flooding && out.size() < kLowWater) {
      const int64_t n = flood_left < 0 ? kChunk : std::min<int64_t>(kChunk, flood_left);
      out.append(static_cast<size_t>(n), static_cast<char>(flood_byte));
      if (st.mode != Mode::receive) out_plain = out.size();
      if (flood_left > 0 && (flood_left -= n) == 0) flooding = false;
    }
    return wait;
  }

  void send_output() {
    while (pty.control >= 0 && !out.empty()) {
      const ssize_t n = ::write(pty.control, out.data(), out.size());
      if (n <= 0) return;
      const size_t taken = static_cast<size_t>(n);
      const size_t plain = std::min(taken, out_plain);
      const bool streamed = taken > plain && st.mode == Mode::receive;
      if (streamed) {
        Reception& r = rxs.back();
        r.sent.insert(r.sent.end(), out.begin() + static_cast<ptrdiff_t>(plain),
                      out.begin() + static_cast<ptrdiff_t>(taken));
      }
      out.erase(0, taken);
      out_plain -= plain;
      if (streamed) {
        check_events(Trigger::Kind::rx, "", static_cast<int>(rxs.size()),
                     static_cast<int64_t>(rxs.back().sent.size()));
      }
    }
  }

  int64_t ring_tick() {
    const auto& r = script.ring;
    if (!r.enabled || ring_done || !ring_armed || !st.on_hook || st.mode != Mode::command ||
        last_command_ms < 0 || (r.count > 0 && rings_sent >= r.count))
      return -1;
    const int64_t due = std::max(last_command_ms + r.delay_ms, next_ring_ms);
    const int64_t t = now();
    if (t < due) return due - t;
    reply(framed("RING"));
    ++rings_sent;
    next_ring_ms = t + r.interval_ms;
    return r.interval_ms;
  }

  // One round of work; returns the poll time-out.
  int tick() {
    int64_t wait = 200;
    for (bool again = true; again;) {
      again = false;
      const int64_t t = now();
      for (size_t i = 0; i < timers.size(); ++i) {
        if (timers[i].due > t) continue;
        Timed due = std::move(timers[i]);
        timers.erase(timers.begin() + static_cast<ptrdiff_t>(i));
        if (due.generation == generation) due.fn();
        again = true;
        break;
      }
    }
    for (const Timed& x : timers) wait = std::min(wait, std::max<int64_t>(0, x.due - now()));
    const int64_t ring = ring_tick();
    if (ring >= 0) wait = std::min(wait, ring);
    const int64_t more = produce();
    if (more >= 0) wait = std::min(wait, more);
    send_output();
    // Keeps output waiting whenever a stream may go on, so that poll asks for
    // room; a paced stream that has sent all that was due wakes when more is.
    const int64_t later = produce();
    if (later >= 0) wait = std::min(wait, later);
    return static_cast<int>(wait);
  }

  void loop() {
    char buf[4096];
    while (!stopping.load()) {
      pollfd p[2]{};
      int nfds = 1;
      p[0].fd = wake[0];
      p[0].events = POLLIN;
      int timeout = 0;
      {
        std::lock_guard<std::mutex> lock(mu);
        timeout = tick();
        // Ahead of the line rate the terminal is left unread, so that its
        // buffer fills and the host's writes block as on a real line.
        int64_t rate_wait = 0;
        const bool take = tx_allowance(rate_wait) != 0;
        if (!take) timeout = static_cast<int>(std::min<int64_t>(timeout, rate_wait));
        if (pty.control >= 0) {
          p[1].fd = pty.control;
          p[1].events = static_cast<short>((take ? POLLIN : 0) | (out.empty() ? 0 : POLLOUT));
          nfds = 2;
        }
      }
      if (poll(p, static_cast<nfds_t>(nfds), timeout) < 0 && errno != EINTR) break;
      if (nfds < 2 || p[1].revents == 0) continue;
      std::lock_guard<std::mutex> lock(mu);
      if (p[1].fd != pty.control) continue;  // replaced by a script step meanwhile
      if (p[1].revents & POLLIN) {
        int64_t rate_wait = 0;
        const int64_t allowed = tx_allowance(rate_wait);
        const size_t want =
            allowed < 0 ? sizeof buf : std::min(sizeof buf, static_cast<size_t>(allowed));
        const ssize_t n = want > 0 ? ::read(pty.control, buf, want) : 0;
        if (n > 0) on_input(buf, static_cast<size_t>(n));
      } else if (p[1].revents & (POLLHUP | POLLERR)) {
        // Cannot happen while the modem holds the device open; never spin on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      send_output();
    }
  }
};

VirtualModem::VirtualModem(Script script) : impl_(std::make_unique<Impl>(std::move(script))) {}

VirtualModem::~VirtualModem() { stop(); }

bool VirtualModem::start(const std::string& link_path, std::string* error) {
  Impl& m = *impl_;
  std::string e;
  if (m.running) {
    if (error) *error = "already started";
    return false;
  }
  if (pipe2(m.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (error) *error = "pipe failed";
    return false;
  }
  std::lock_guard<std::mutex> lock(m.mu);
  if (!open_pty(m.pty, e) || !place_link(link_path, m.pty.device_path, e)) {
    close_pty(m.pty);
    ::close(m.wake[0]);
    ::close(m.wake[1]);
    m.wake[0] = m.wake[1] = -1;
    if (error) *error = e;
    return false;
  }
  m.link = link_path;
  m.t0 = std::chrono::steady_clock::now();
  m.matches.assign(m.script.events.size(), 0);
  m.fired.assign(m.script.events.size(), false);
  m.check_events(Trigger::Kind::start, "", 0, 0);
  m.running = true;
  m.thread = std::thread([&m] { m.loop(); });
  return true;
}

void VirtualModem::stop() {
  Impl& m = *impl_;
  if (!m.running) return;
  m.stopping = true;
  const char b = 1;
  if (::write(m.wake[1], &b, 1) < 0) {
    // The loop also wakes on its own time-out.
  }
  m.thread.join();
  std::lock_guard<std::mutex> lock(m.mu);
  remove_link(m.link, m.pty.device_path);
  close_pty(m.pty);
  ::close(m.wake[0]);
  ::close(m.wake[1]);
  m.wake[0] = m.wake[1] = -1;
  m.running = false;
}

std::string VirtualModem::link_path() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->link;
}

std::string VirtualModem::device_path() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->pty.device_path;
}

std::vector<CommandRecord> VirtualModem::commands() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->commands;
}

std::vector<CommandRecord> VirtualModem::commands_since(size_t first) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  const auto& all = impl_->commands;
  if (first >= all.size()) return {};
  return {all.begin() + static_cast<ptrdiff_t>(first), all.end()};
}

std::vector<std::string> VirtualModem::command_texts() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<std::string> out;
  for (const auto& c : impl_->commands) out.push_back(c.text);
  return out;
}

bool VirtualModem::received(const std::string& substring) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  for (const auto& c : impl_->commands)
    if (c.text.find(substring) != std::string::npos) return true;
  return false;
}

std::vector<Transmission> VirtualModem::transmissions() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->txs;
}

std::vector<Reception> VirtualModem::receptions() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->rxs;
}

ModemState VirtualModem::state() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->st;
}

bool VirtualModem::wait_for_command(const std::string& substring, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    for (const auto& c : impl_->commands)
      if (c.text.find(substring) != std::string::npos) return true;
    return false;
  });
}

}  // namespace vmodem
