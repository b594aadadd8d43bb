#include "vmodem/virtual_modem.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "vmodem/pty.h"

namespace vmodem {

std::vector<uint8_t> caller_data(const CallerStream& stream, size_t count) {
  std::vector<uint8_t> out(count);
  for (size_t i = 0; i < count; ++i)
    out[i] = stream.pattern.empty() ? static_cast<uint8_t>(i & 0xff)
                                    : stream.pattern[i % stream.pattern.size()];
  return out;
}

struct VirtualModem::Impl final : Device {
  explicit Impl(Script s) : engine(std::move(s), *this, options()) {}

  static EngineOptions options() {
    EngineOptions o;
    // A paced caller's stream that has sent all that is due looks again 5 ms
    // later rather than waking for every byte.
    o.stream_recheck_ms = 5;
    return o;
  }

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
  ModemEngine engine;

  int64_t now_us() const override {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 t0)
        .count();
  }

  void vanish() override {
    remove_link(link, pty.device_path);
    close_pty(pty);
  }

  bool reappear() override {
    std::string error;
    return open_pty(pty, error) && place_link(link, pty.device_path, error);
  }

  // How many bytes of voice data the line takes now in transmit at the
  // scripted rate; -1 without a limit. At 0, `wait_ms` gets the time until a
  // few milliseconds' worth is due, so that the modem neither spins nor reads
  // byte by byte.
  int64_t tx_allowance(int64_t& wait_ms) const {
    const int64_t rate = engine.script().tx_rate;
    if (engine.state().mode != Mode::transmit || rate <= 0) return -1;
    const int64_t us = now_us() - engine.tx_started_us();
    const int64_t due = rate * (us / 1000000) + rate * (us % 1000000) / 1000000;
    const int64_t absorbed = engine.tx_absorbed();
    const int64_t quantum = std::max<int64_t>(1, rate / 200);
    if (due - absorbed >= quantum) return due - absorbed;
    const int64_t next = absorbed + quantum;  // due at second next / rate
    const int64_t next_us = next / rate * 1000000 + next % rate * 1000000 / rate;
    wait_ms = std::max<int64_t>(1, (next_us - us + 999) / 1000);
    return 0;
  }

  void on_input(const char* data, size_t n) {
    const size_t before = engine.commands().size();
    engine.input(data, n);
    if (engine.commands().size() != before) cv.notify_all();
  }

  void send_output() {
    while (pty.control >= 0 && !engine.pending().empty()) {
      const std::string_view out = engine.pending();
      const ssize_t n = ::write(pty.control, out.data(), out.size());
      if (n <= 0) return;
      engine.take(static_cast<size_t>(n));
    }
  }

  // One round of work; returns the poll time-out.
  int tick() {
    const int64_t next = engine.run_due();
    send_output();
    // Keeps output waiting whenever a stream may go on, so that poll asks for
    // room; a paced stream that has sent all that was due wakes when more is.
    const int64_t later = engine.produce();
    const int64_t now = engine.now_ms();
    int64_t wait = 200;
    for (const int64_t due : {next, later})
      if (due != ModemEngine::kNever) wait = std::min(wait, std::max<int64_t>(0, due - now));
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
          p[1].events =
              static_cast<short>((take ? POLLIN : 0) | (engine.pending().empty() ? 0 : POLLOUT));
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
  m.engine.begin();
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
  return impl_->engine.commands();
}

std::vector<CommandRecord> VirtualModem::commands_since(size_t first) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  const auto& all = impl_->engine.commands();
  if (first >= all.size()) return {};
  return {all.begin() + static_cast<ptrdiff_t>(first), all.end()};
}

std::vector<std::string> VirtualModem::command_texts() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<std::string> out;
  for (const auto& c : impl_->engine.commands()) out.push_back(c.text);
  return out;
}

bool VirtualModem::received(const std::string& substring) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  for (const auto& c : impl_->engine.commands())
    if (c.text.find(substring) != std::string::npos) return true;
  return false;
}

std::vector<Transmission> VirtualModem::transmissions() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->engine.transmissions();
}

std::vector<Reception> VirtualModem::receptions() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->engine.receptions();
}

ModemState VirtualModem::state() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->engine.state();
}

bool VirtualModem::wait_for_command(const std::string& substring, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    for (const auto& c : impl_->engine.commands())
      if (c.text.find(substring) != std::string::npos) return true;
    return false;
  });
}

}  // namespace vmodem
