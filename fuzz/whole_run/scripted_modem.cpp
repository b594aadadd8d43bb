/*
 * Plays the far end of a voice modem on virtual time, as a serial port the program under test
 * opens. The host's writes reach on_byte, which routes each byte by mode: command bytes build a
 * line that run_line matches against event triggers and hands to execute, while transmit and
 * receive bytes watch for DLE pairs. Output collects in out_ and is read from out_head_ on; read
 * and write move the run's clock and call run_due, which runs expired timers, rings, the caller's
 * stream and a flood. Each vanish bumps generation_, so timers set before it and a descriptor
 * opened before it stop counting.
 */
#include "fuzz/whole_run/scripted_modem.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "vmodem/at_command.h"
#include "vmodem/command_line.h"

namespace wholerun {

namespace {

constexpr char kDle = 0x10;
constexpr char kEtx = 0x03;
constexpr size_t kLineLimit = 65536;  // longer command lines are cut
constexpr size_t kLowWater = 8192;    // streams top the output up to about this
// Caps one production step and is also the head offset at which bytes already read are erased from
// out_.
constexpr int64_t kChunk = 4096;
// At 10 bytes per ms, a flood started 5 ms ago may have sent 50 bytes.
constexpr int64_t kFloodPerMs = 10;  // a flood goes at about the line rate

using vmodem::contains_nocase;
using vmodem::framed;

}  // namespace

void ScriptedModem::reset(const vmodem::Script& script) {
  script_ = script;
  link_present_ = true;
  generation_ = 0;
  host_open_ = false;
  host_generation_ = -1;
  opens_ = 0;
  settings_ = {};
  mode_ = Mode::command;
  line_.clear();
  out_.clear();
  out_head_ = 0;
  out_plain_ = 0;
  dle_ = false;
  flooding_ = false;
  flood_left_ = flood_start_ = flood_sent_ = 0;
  timers_.clear();
  tx_start_ = tx_absorbed_ = 0;
  transmissions_ = receptions_ = 0;
  rx_start_ = 0;
  stream_ = {};
  stream_data_ = stream_sent_ = 0;
  event_sent_ = stream_stopped_ = false;
  ring_armed_ = ring_done_ = false;
  rings_sent_ = 0;
  last_command_ms_ = -1;
  next_ring_ms_ = 0;
  // One match counter and one fired flag per event, indexed like script_.events.
  matches_.assign(script_.events.size(), 0);
  fired_.assign(script_.events.size(), false);
  lines_.clear();
  ran_at_ = -1;
  host_acted_ = false;
  // Start events fire at once; those with no delay act before reset returns.
  check_events(vmodem::Trigger::Kind::start, "", 0, 0);
}

// ---- the host's side ----

bool ScriptedModem::open(const std::string&) {
  // The descriptor binds to the current generation, so after a vanish and a recreate the host must
  // open again to be alive.
  if (!link_present_) return false;
  host_open_ = true;
  host_generation_ = generation_;
  ++opens_;
  return true;
}

void ScriptedModem::close() { host_open_ = false; }

platform::ConfigureResult ScriptedModem::configure(int) {
  platform::ConfigureResult r;
  // Only a descriptor that is closed or outlived its device fails; otherwise the default result
  // stands.
  if (!host_alive()) {
    r.get_ok = r.set_ok = false;
    r.get_error = r.set_error = EIO;
  }
  return r;
}

platform::PortResult ScriptedModem::read(uint8_t* buf, size_t max, int timeout_ms) {
  platform::PortResult r;
  // A negative time-out counts as zero.
  const int64_t deadline = now() + std::max(timeout_ms, 0);
  for (;;) {
    // While bytes wait and neither time nor the host moved, nothing new is due.
    const bool settled = pending() > 0 && ran_at_ == now() && !host_acted_;
    const int64_t next = !host_alive() ? INT64_MAX : settled ? now() : run_due();
    if (!host_alive()) {
      // A device that is gone takes the whole time-out, as the real port does.
      r.failed = true;
      r.error = EIO;
      if (!clock_.advance_to(deadline)) r.woken = true;
      return r;
    }
    // Bytes past out_plain_ in receive mode are stream bytes: with out_plain_ 3 and n 10, 7 bytes
    // count toward stream_sent_ and may fire rx events.
    if (pending() > 0 && max > 0) {
      const size_t n = std::min(max, pending());
      std::memcpy(buf, out_.data() + out_head_, n);
      const size_t plain = std::min(n, out_plain_);
      const bool streamed = n > plain && mode_ == Mode::receive;
      out_head_ += n;
      out_plain_ -= plain;
      if (out_head_ >= kChunk) {
        // Taken bytes leave the buffer in blocks, not one read at a time.
        out_.erase(0, out_head_);
        out_head_ = 0;
      }
      r.count = n;
      if (streamed) {
        stream_sent_ += static_cast<int64_t>(n - plain);
        check_events(vmodem::Trigger::Kind::rx, "", receptions_, stream_sent_);
      }
      return r;
    }
    // Nothing is due before the deadline: the clock jumps there and the read returns empty.
    if (next > deadline) {
      if (!clock_.advance_to(deadline)) r.woken = true;
      return r;
    }
    // max keeps the clock from moving back when next is already past; a false return from
    // advance_to is reported as woken.
    if (!clock_.advance_to(std::max(next, now()), true)) {
      r.woken = true;
      return r;
    }
  }
}

platform::PortResult ScriptedModem::write(const uint8_t* buf, size_t len, int timeout_ms) {
  platform::PortResult r;
  const int64_t deadline = now() + std::max(timeout_ms, 0);
  if (!host_alive()) {
    r.failed = true;
    r.error = EIO;
    if (!clock_.advance_to(deadline)) r.woken = true;
    return r;
  }
  size_t i = 0;
  for (; i < len; ++i) {
    if (mode_ == Mode::transmit && script_.tx_rate > 0) {
      // The line takes voice data at its rate; the write waits for it.
      const int64_t at = tx_start_ + (tx_absorbed_ + 1) * 1000 / script_.tx_rate;
      if (at > now()) {
        if (at > deadline) {
          if (!clock_.advance_to(deadline)) r.woken = true;
          break;
        }
        if (!clock_.advance_to(at, true)) {
          r.woken = true;
          break;
        }
        // Timers due by then run before the byte, so a vanish scheduled mid-write takes effect
        // here.
        run_due();
        if (!host_alive()) {
          r.failed = true;
          r.error = EIO;
          break;
        }
      }
    }
    // Marks a write so that read does not treat pending output as settled.
    host_acted_ = true;
    on_byte(static_cast<char>(buf[i]));
    if (!host_alive()) {
      // The byte that ended the device counts as taken; the write only fails when bytes remain
      // after it.
      ++i;
      r.failed = i < len;
      r.error = EIO;
      break;
    }
  }
  r.count = i;
  return r;
}

// ---- the modem ----

void ScriptedModem::after(int64_t delay_ms, std::function<void()> fn) {
  // Non-positive delays run inside the caller, before it goes on.
  if (delay_ms <= 0) {
    fn();
    return;
  }
  // The multimap keeps timers of equal time in the order set; the generation lets run_due drop
  // them after a vanish.
  timers_.emplace(now() + delay_ms, Timed{generation_, std::move(fn)});
}

void ScriptedModem::emit(const std::string& bytes) {
  // Output while the device is gone is lost, not held for later.
  if (!link_present_) return;
  out_ += bytes;
  // During a reception out_plain_ stays put, so emitted bytes such as key codes join the stream
  // part and are counted and trimmed with it.
  if (mode_ != Mode::receive) out_plain_ = pending();
}

bool ScriptedModem::muted() const {
  // Only results and echo go through this; keys, lines and the stream still go out while muted.
  return flooding_ || script_.answering == vmodem::Answering::silent;
}

void ScriptedModem::reply(const std::string& bytes) {
  if (!muted()) emit(bytes);
}

void ScriptedModem::finish(const std::string& bytes, std::function<void()> then) {
  auto act = [this, bytes, then] {
    reply(bytes);
    if (then) then();
  };
  // The optional follow-up runs after the reply, so with a reply delay both wait together.
  if (script_.reply_delay_ms > 0) {
    after(script_.reply_delay_ms, act);
  } else {
    act();
  }
}

void ScriptedModem::fire(const vmodem::Event& e) {
  using Kind = vmodem::Action::Kind;
  const vmodem::Action& a = e.action;
  const int64_t d = e.when.delay_ms;
  switch (a.kind) {
    case Kind::keys:
      for (size_t i = 0; i < a.codes.size(); ++i) {
        const char code = a.codes[i];
        // Each key goes out as DLE plus its code, one gap_ms apart after the event's delay.
        after(d + static_cast<int64_t>(i) * a.gap_ms, [this, code] { emit({kDle, code}); });
      }
      break;
    case Kind::line:
      after(d, [this, text = a.text] { emit(framed(text)); });
      break;
    case Kind::flood:
      after(d, [this, a] {
        flooding_ = true;
        flood_byte_ = a.flood_byte;
        // A count of 0 becomes -1, which produce treats as endless.
        flood_left_ = a.flood_count == 0 ? -1 : a.flood_count;
        flood_start_ = now();
        flood_sent_ = 0;
      });
      break;
    case Kind::vanish:
      after(d, [this, a] { vanish(a.recreate, a.recreate_delay_ms); });
      break;
    case Kind::silence:
      after(d, [this] { script_.answering = vmodem::Answering::silent; });
      break;
  }
}

void ScriptedModem::check_events(vmodem::Trigger::Kind kind, const std::string& text, int index,
                                 int64_t bytes) {
  using Kind = vmodem::Trigger::Kind;
  for (size_t i = 0; i < script_.events.size(); ++i) {
    const vmodem::Event& e = script_.events[i];
    if (fired_[i] || e.when.kind != kind) continue;
    if (kind == Kind::command) {
      // Only lines containing the text advance the count, so an index of 2 fires on the second
      // matching line.
      if (!contains_nocase(text, e.when.text) || ++matches_[i] < e.when.index) continue;
    } else if (kind != Kind::start && (e.when.index != index || bytes < e.when.bytes)) {
      continue;
    }
    // Each event fires at most once per reset.
    fired_[i] = true;
    fire(e);
  }
}

void ScriptedModem::vanish(bool recreate, int delay_ms) {
  link_present_ = false;
  // The new generation ends the host's descriptor and voids every pending timer.
  ++generation_;
  out_.clear();
  out_head_ = 0;
  out_plain_ = 0;
  line_.clear();
  dle_ = flooding_ = false;
  mode_ = Mode::command;
  if (!recreate) return;
  // This timer is set under the new generation, so it survives the vanish it belongs to.
  after(delay_ms, [this] {
    link_present_ = true;
    settings_ = {};
    mode_ = Mode::command;
  });
}

void ScriptedModem::on_byte(char b) {
  switch (mode_) {
    case Mode::command:
      on_command_byte(b);
      break;
    case Mode::transmit:
      // Every byte, DLE pairs included, counts toward the rate and the tx triggers.
      ++tx_absorbed_;
      if (dle_) {
        dle_ = false;
        // A DLE followed by any other byte is just voice data.
        if (b == kEtx) {
          mode_ = Mode::command;
          finish(framed("OK"));
        }
      } else if (b == kDle) {
        dle_ = true;
      }
      check_events(vmodem::Trigger::Kind::tx, "", transmissions_, tx_absorbed_);
      break;
    case Mode::receive:
      if (dle_) {
        dle_ = false;
        // From the host, DLE ! and DLE ETX both end the reception; other pairs are ignored.
        if (b == '!' || b == kEtx) end_receive(b);
      } else if (b == kDle) {
        dle_ = true;
      }
      break;
  }
}

void ScriptedModem::on_command_byte(char b) {
  // Echo happens before the line is handled, so it precedes any result.
  if (settings_.echo && !script_.echo_never && !muted()) emit(std::string(1, b));
  if (b != '\r') {
    // Bytes beyond the limit are dropped, but the CR still runs the truncated line.
    if (line_.size() < kLineLimit) line_ += b;
    return;
  }
  std::string raw = std::move(line_);
  line_.clear();
  raw += '\r';
  run_line(raw);
}

void ScriptedModem::run_line(const std::string& raw) {
  const size_t at = vmodem::find_at_prefix(raw);
  const std::string text = at == std::string::npos ? std::string() : raw.substr(at);
  lines_.push_back({now(), text});
  if (text.empty()) return;  // no command on the line: ignored, as by any modem
  last_command_ms_ = now();
  // An empty after_command arms ringing on any command.
  if (script_.ring.after_command.empty() || contains_nocase(text, script_.ring.after_command))
    ring_armed_ = true;
  // An event with no delay can vanish the modem inside check_events; the captured generation
  // detects that.
  const int generation = generation_;
  check_events(vmodem::Trigger::Kind::command, text, 0, 0);
  if (generation != generation_) return;  // the command made the modem vanish
  // Drops "AT" and the CR: "ATA\r" gives "A".
  const std::string body = text.substr(2, text.size() - 3);
  // Any other answering mode, such as silent, sends no result at all.
  if (script_.answering == vmodem::Answering::error) {
    finish(framed("ERROR"));
  } else if (script_.answering == vmodem::Answering::normal) {
    execute(body);
  }
}

void ScriptedModem::off_hook() {
  // Going off hook after at least one ring counts as answering, which stops further rings.
  if (settings_.on_hook && rings_sent_ > 0) ring_done_ = true;
  settings_.on_hook = false;
}

void ScriptedModem::dial() {
  off_hook();
  const auto& d = script_.dial;
  for (int i = 0; i < d.ringing; ++i)
    after(d.delay_ms + int64_t{i} * d.ringing_gap_ms, [this] { reply(framed("RINGING")); });
  if (d.result.empty()) return;
  after(d.delay_ms + int64_t{d.ringing} * d.ringing_gap_ms, [this, result = d.result] {
    reply(framed(result));
    // Results other than VCON, OK or a CONNECT form put the modem back on hook.
    if (result != "VCON" && result != "OK" && result.rfind("CONNECT", 0) != 0)
      settings_.on_hook = true;
  });
}

void ScriptedModem::start_receive() {
  mode_ = Mode::receive;
  // All output already queued counts as plain, so only later bytes belong to the reception.
  out_plain_ = pending();
  dle_ = false;
  ++receptions_;
  rx_start_ = now();
  const auto it = script_.receptions.find(receptions_);
  // Receptions are looked up by their 1-based count; one without an entry gets a default stream.
  stream_ = it == script_.receptions.end() ? vmodem::CallerStream{} : it->second;
  stream_data_ = stream_sent_ = 0;
  event_sent_ = stream_stopped_ = false;
}

void ScriptedModem::end_receive(char) {
  // Stream bytes still unread are dropped; plain bytes before them stay.
  out_.resize(out_head_ + out_plain_);  // what the line has not taken is never sent
  mode_ = Mode::command;
  reply(std::string{kDle, kEtx} + framed("OK"));
}

void ScriptedModem::execute(const std::string& body) {
  using Kind = vmodem::LineOutcome::Kind;
  const vmodem::LineOutcome o =
      vmodem::run_command_line(body, script_, settings_, [this] { off_hook(); });
  switch (o.kind) {
    case Kind::result:
      return finish(o.text);
    case Kind::transmit:
      mode_ = Mode::transmit;
      dle_ = false;
      ++transmissions_;
      tx_absorbed_ = 0;
      tx_start_ = now();
      // Transmit mode starts at once so bytes written during the reply delay are absorbed; the
      // rate clock restarts when the result goes out.
      return finish(o.text, [this] { tx_start_ = now(); });
    case Kind::receive:
      // The reception starts after its result, so the result stays plain.
      return finish(o.text, [this] { start_receive(); });
    case Kind::answer:
      ring_done_ = true;
      if (!o.text.empty()) finish(o.text);
      return;
    case Kind::dial:
      // The dial's first text is sent without the reply delay.
      if (!o.text.empty()) reply(o.text);
      dial();
      return;
  }
}

int64_t ScriptedModem::produce() {
  int64_t next = INT64_MAX;
  if (mode_ == Mode::receive && !stream_stopped_ && pending() < kLowWater) {
    int64_t allowed = kChunk;
    if (stream_.rate > 0) {
      // At 8000 bytes/s, 250 ms in, 2000 bytes are due; at most a chunk of them is made per call.
      const int64_t due = stream_.rate * (now() - rx_start_) / 1000;
      allowed = std::min(allowed, due - stream_data_);
      if (allowed <= 0)
        next = rx_start_ + ((stream_data_ + 1) * 1000 + stream_.rate - 1) / stream_.rate;
    }
    // Written straight into the output: a data DLE is doubled, so a byte
    // takes at most two places, and the end event two more.
    const size_t base = out_.size();
    if (allowed > 0) out_.resize(base + 2 * static_cast<size_t>(allowed) + 2);
    char* w = out_.data() + base;
    const uint8_t* pattern = stream_.pattern.data();
    const size_t pattern_size = stream_.pattern.size();
    // The pattern resumes where the count left it.
    size_t at = pattern_size ? static_cast<size_t>(stream_data_) % pattern_size : 0;
    for (int64_t i = 0; i < allowed; ++i) {
      // The event pair goes before the data byte numbered event_at, and only once.
      if (stream_.event && !event_sent_ && stream_data_ == stream_.event_at) {
        *w++ = kDle;
        *w++ = stream_.event;
        event_sent_ = true;
      }
      if (stream_.stop_after >= 0 && stream_data_ >= stream_.stop_after) {
        stream_stopped_ = true;
        break;
      }
      // Without a pattern, each byte is the low eight bits of its count.
      uint8_t b = static_cast<uint8_t>(stream_data_ & 0xff);
      if (pattern_size) {
        b = pattern[at];
        if (++at == pattern_size) at = 0;
      }
      *w++ = static_cast<char>(b);
      if (b == kDle) *w++ = kDle;
      ++stream_data_;
    }
    // A device that is gone sends nothing; the stream's count runs on regardless.
    out_.resize(link_present_ ? static_cast<size_t>(w - out_.data()) : base);
  }
  if (flooding_ && pending() < kLowWater) {
    // Bytes due at 10 per ms since the start, less those sent, capped by a chunk and by what
    // remains.
    int64_t n = std::min(kChunk, (now() - flood_start_) * kFloodPerMs - flood_sent_);
    if (flood_left_ >= 0) n = std::min(n, flood_left_);
    if (n > 0) {
      out_.append(static_cast<size_t>(n), static_cast<char>(flood_byte_));
      if (mode_ != Mode::receive) out_plain_ = pending();
      flood_sent_ += n;
      if (flood_left_ > 0 && (flood_left_ -= n) == 0) flooding_ = false;
    }
    // With 25 sent, (25 + 10) / 10 gives 3 ms after the start, when 5 more bytes are due.
    if (flooding_) next = std::min(next, flood_start_ + (flood_sent_ + kFloodPerMs) / kFloodPerMs);
  }
  return next;
}

int64_t ScriptedModem::ring_tick() {
  const auto& r = script_.ring;
  // Ringing requires the script to allow it, an armed trigger, an unanswered on-hook modem in
  // command mode and a command seen; a count of 0 rings without limit.
  if (!r.enabled || ring_done_ || !ring_armed_ || !settings_.on_hook || mode_ != Mode::command ||
      last_command_ms_ < 0 || (r.count > 0 && rings_sent_ >= r.count))
    return INT64_MAX;
  // The first ring waits delay_ms after the last command, later ones the interval after the
  // previous ring.
  const int64_t due = std::max(last_command_ms_ + r.delay_ms, next_ring_ms_);
  if (now() < due) return due;
  reply(framed("RING"));
  ++rings_sent_;
  // At least 1 ms, so a ring cannot repeat within one instant.
  next_ring_ms_ = now() + std::max(r.interval_ms, 1);
  return next_ring_ms_;
}

int64_t ScriptedModem::run_due() {
  ran_at_ = now();
  host_acted_ = false;
  // Timers run in time order; those of a terminal that has gone are dropped.
  while (!timers_.empty() && timers_.begin()->first <= now()) {
    // Taking the node out before calling it lets the timer set new ones without disturbing this
    // loop.
    auto node = timers_.extract(timers_.begin());
    if (node.mapped().generation == generation_) node.mapped().fn();
  }
  int64_t next = timers_.empty() ? INT64_MAX : timers_.begin()->first;
  next = std::min(next, ring_tick());
  next = std::min(next, produce());
  return next;
}

}  // namespace wholerun
