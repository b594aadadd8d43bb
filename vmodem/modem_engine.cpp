/*
 * Drives the virtual modem from the host's bytes and a clock. `input` hands bytes one at a time to
 * the handler for the current mode; a finished command line is run against the script and answered
 * through `finish` and `reply`, and each scripted event is matched by `check_events` and fired as
 * a timer. Output gathers in `out_`, read from `out_head_` through `pending` and consumed by
 * `take`, while `out_plain_` splits replies from streamed reception bytes so that only the latter
 * count toward a reception. The front end must call `run_due` at the moment it returns, which runs
 * due timers, sends rings and tops up the caller's stream and a flood. A vanish raises
 * `generation_`, which drops the old device's pending timers and the rest of its input.
 */
#include "vmodem/modem_engine.h"

#include <algorithm>

#include "vmodem/at_command.h"

namespace vmodem {

namespace {

// DLE shields voice data in both directions: DLE ETX ends a transmission, and a data byte equal to
// DLE goes out as DLE DLE.
constexpr char kDle = 0x10;
constexpr char kEtx = 0x03;
constexpr size_t kLineLimit = 65536;  // longer command lines are cut
constexpr size_t kLowWater = 8192;    // streams top the output up to about this
// The most bytes a stream or a flood adds per call, and the count of taken bytes at which the
// buffer is compacted.
constexpr int64_t kChunk = 4096;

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

// Returns a copy, cut at `event_offset`: with offset 3 and ten bytes sent, the first three,
// without the event's DLE; with no event (-1) or an offset past the end, all of `sent`.
std::vector<uint8_t> Reception::before_event() const {
  if (event_offset < 0 || static_cast<size_t>(event_offset) >= sent.size()) return sent;
  return {sent.begin(), sent.begin() + event_offset};
}

ModemEngine::ModemEngine(Script script, Device& device, EngineOptions options)
    : script_(std::move(script)),
      device_(device),
      opt_(options),
      matches_(script_.events.size(), 0),
      fired_(script_.events.size(), false) {}

// Start triggers ignore the index and byte count, so zeros are passed.
void ModemEngine::begin() { check_events(Trigger::Kind::start, "", 0, 0); }

// ---- the host's side ----

void ModemEngine::input(const char* data, size_t n) {
  // A byte that makes the device vanish raises `generation_`, which stops this loop at once.
  const int generation = generation_;
  // Bytes of a device that vanished are lost.
  for (size_t i = 0; i < n && generation == generation_; ++i) on_byte(data[i]);
}

void ModemEngine::take(size_t n) {
  // Bytes up to `out_plain_` are replies; any beyond them in receive mode are stream bytes. With
  // `out_plain_` 6 and `n` 10, four stream bytes go to the reception and to `rx_sent_`.
  const size_t plain = std::min(n, out_plain_);
  const bool streamed = n > plain && st_.mode == Mode::receive;
  if (streamed && opt_.keep_voice) {
    const char* from = out_.data() + out_head_ + plain;
    rxs_.back().sent.insert(rxs_.back().sent.end(), from, from + (n - plain));
  }
  out_head_ += n;
  out_plain_ -= plain;
  if (out_head_ >= static_cast<size_t>(kChunk)) {
    // Taken bytes leave the buffer in blocks, not one read at a time.
    out_.erase(0, out_head_);
    out_head_ = 0;
  }
  if (streamed) {
    rx_sent_ += static_cast<int64_t>(n - plain);
    // Rx triggers count the bytes the host actually took, not those produced.
    check_events(Trigger::Kind::rx, "", static_cast<int>(rxs_.size()), rx_sent_);
  }
}

// ---- replies and timers ----

// Runs `fn` after `delay_ms`; at once when there is no delay, so that an
// event set off by a command can come before that command's reply.
void ModemEngine::after(int64_t delay_ms, std::function<void()> fn) {
  if (delay_ms <= 0) {
    fn();
    return;
  }
  // A multimap keeps timers due at the same moment in the order they were set; each carries the
  // generation it belongs to.
  timers_.emplace(now_ms() + delay_ms, Timed{generation_, std::move(fn)});
}

void ModemEngine::emit(const std::string& bytes) {
  // While the device is gone, output is dropped rather than kept for a later device.
  if (!present_) return;
  out_ += bytes;
  // In receive mode `out_plain_` is left as it is, so bytes added now count as part of the
  // reception when they are taken.
  if (st_.mode != Mode::receive) out_plain_ = pending_size();
}

// Muting stops replies and echo only; keys and line events go through `emit` regardless.
bool ModemEngine::muted() const { return flooding_ || script_.answering == Answering::silent; }

void ModemEngine::reply(const std::string& bytes) {
  if (!muted()) emit(bytes);
}

// Final result of a command line, after the scripted delay.
void ModemEngine::finish(const std::string& bytes, std::function<void()> then) {
  // The lambda holds its own copies of `bytes` and `then`, so it can run after this call has
  // returned.
  auto act = [this, bytes, then] {
    reply(bytes);
    if (then) then();
  };
  if (script_.reply_delay_ms > 0) {
    after(script_.reply_delay_ms, act);
  } else {
    act();
  }
}

// ---- scripted events ----

void ModemEngine::fire(const Event& e) {
  // Every action goes through `after`, relative to the event's delay. Keys are spaced by `gap_ms`:
  // delay 100, gap 50 and two codes give DLE-coded pairs at 100 and 150 ms.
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
        flooding_ = true;
        flood_byte_ = a.flood_byte;
        // A count of 0 means no end, kept as -1.
        flood_left_ = a.flood_count == 0 ? -1 : a.flood_count;
        flood_start_ = now_ms();
        flood_sent_ = 0;
      });
      break;
    case Action::Kind::vanish:
      after(d, [this, a] { vanish(a.recreate, a.recreate_delay_ms); });
      break;
    case Action::Kind::silence:
      // With no delay this comes before the triggering command runs, which
      // then gets no reply and has no effect either.
      after(d, [this] { script_.answering = Answering::silent; });
      break;
  }
}

void ModemEngine::check_events(Trigger::Kind kind, const std::string& text, int index,
                               int64_t bytes) {
  // An event fires at most once. A command trigger fires on the `index`-th line whose text
  // contains its text (index 2: the second such line); tx and rx triggers need the same
  // transmission number and at least `bytes` bytes.
  for (size_t i = 0; i < script_.events.size(); ++i) {
    const Event& e = script_.events[i];
    if (fired_[i] || e.when.kind != kind) continue;
    if (kind == Trigger::Kind::command) {
      // The counter grows only on lines that match.
      if (!contains_nocase(text, e.when.text) || ++matches_[i] < e.when.index) continue;
    } else if (kind != Trigger::Kind::start && (e.when.index != index || bytes < e.when.bytes)) {
      continue;
    }
    fired_[i] = true;
    fire(e);
  }
}

// The generation is raised before the recreate timer is set, so that timer carries the new
// generation and is the only pending one to survive.
void ModemEngine::vanish(bool recreate, int delay_ms) {
  device_.vanish();
  present_ = false;
  ++st_.vanished;
  ++generation_;
  out_.clear();
  out_head_ = 0;
  out_plain_ = 0;
  line_.clear();
  dle_ = flooding_ = false;
  st_.mode = Mode::command;
  if (!recreate) return;
  after(delay_ms, [this] {
    if (!device_.reappear()) return;
    present_ = true;
    const int vanished = st_.vanished;
    // A recreated device starts with default settings but keeps the count of vanishings; the
    // command, transmission and reception records are kept.
    st_ = ModemState{};
    st_.vanished = vanished;
  });
}

// ---- command mode ----

void ModemEngine::on_byte(char b) {
  switch (st_.mode) {
    case Mode::command:
      on_command_byte(b);
      break;
    case Mode::transmit: {
      // Every byte counts, DLE pairs and the closing DLE ETX included.
      ++tx_absorbed_;
      Transmission& t = txs_.back();
      if (opt_.keep_voice) t.bytes.push_back(static_cast<uint8_t>(b));
      if (dle_) {
        dle_ = false;
        if (b == kEtx) {
          t.ended = true;
          t.end_ms = now_ms();
          st_.mode = Mode::command;
          // A DLE followed by anything but ETX, such as DLE DLE, only clears the flag.
          finish(framed("OK"));
        }
      } else if (b == kDle) {
        dle_ = true;
      }
      check_events(Trigger::Kind::tx, "", static_cast<int>(txs_.size()), tx_absorbed_);
      break;
    }
    case Mode::receive:
      if (dle_) {
        dle_ = false;
        // Only DLE ! or DLE ETX from the host ends a reception; every other byte is ignored.
        if (b == '!' || b == kEtx) end_receive(b);
      } else if (b == kDle) {
        dle_ = true;
      }
      break;
  }
}

void ModemEngine::on_command_byte(char b) {
  // Echo comes first, so the CR that ends the line is echoed too.
  if (st_.echo && !script_.echo_never && !muted()) emit(std::string(1, b));
  if (b != '\r') {
    // Bytes past the limit are dropped, but a CR still ends the line.
    if (line_.size() < kLineLimit) line_ += b;
    return;
  }
  std::string raw = std::move(line_);
  line_.clear();
  raw += '\r';
  run_line(std::move(raw));
}

void ModemEngine::run_line(std::string raw) {
  // A line holding no "AT" is recorded with empty text and does nothing else.
  const size_t at = find_at_prefix(raw);
  std::string text = at == std::string::npos ? std::string() : raw.substr(at);
  commands_.push_back({now_ms(), std::move(raw), std::move(text)});
  const CommandRecord& rec = commands_.back();
  if (rec.text.empty()) return;  // no command on the line: ignored, as by any modem
  last_command_ms_ = rec.ms;
  // With no `after_command` any command arms the ring; otherwise only a line containing that text
  // does.
  if (script_.ring.after_command.empty() || contains_nocase(rec.text, script_.ring.after_command))
    ring_armed_ = true;
  // The events may add records; the text is kept apart from them.
  const std::string line = rec.text;
  const int generation = generation_;
  check_events(Trigger::Kind::command, line, 0, 0);
  if (generation != generation_) return;  // the command made the modem vanish
  // The text runs from "AT" to the CR appended in `on_command_byte`, so "ATH0\r" gives the body
  // "H0".
  const std::string body = line.substr(2, line.size() - 3);
  // A silent script gets neither branch: the line has no effect and no reply.
  if (script_.answering == Answering::error) {
    finish(framed("ERROR"));
  } else if (script_.answering == Answering::normal) {
    execute(body);
  }
}

void ModemEngine::off_hook() {
  // Going off hook after at least one ring counts as answering the call, and the rings stop.
  if (st_.on_hook && rings_sent_ > 0) ring_done_ = true;
  st_.on_hook = false;
}

void ModemEngine::dial() {
  off_hook();
  const auto& d = script_.dial;
  // With delay 1000, two ringings and a gap of 500, RINGING goes at 1000 and 1500 ms and the
  // result at 2000.
  for (int i = 0; i < d.ringing; ++i)
    after(d.delay_ms + int64_t{i} * d.ringing_gap_ms, [this] { reply(framed("RINGING")); });
  if (d.result.empty()) return;
  after(d.delay_ms + int64_t{d.ringing} * d.ringing_gap_ms, [this, result = d.result] {
    reply(framed(result));
    // Any other result, such as BUSY, puts the line back on hook.
    if (result != "VCON" && result != "OK" && result.rfind("CONNECT", 0) != 0) st_.on_hook = true;
  });
}

// Runs the commands of one line and answers it.
void ModemEngine::execute(const std::string& body) {
  using Kind = LineOutcome::Kind;
  const LineOutcome o = run_command_line(body, script_, st_, [this] { off_hook(); });
  switch (o.kind) {
    case Kind::result:
      return finish(o.text);
    case Kind::transmit:
      // The mode switches at once, so bytes that arrive before the delayed CONNECT already count
      // as voice data.
      st_.mode = Mode::transmit;
      dle_ = false;
      txs_.push_back({});
      txs_.back().start_ms = now_ms();
      tx_absorbed_ = 0;
      tx_start_us_ = device_.now_us();
      // The line's clock starts once CONNECT has gone.
      return finish(o.text, [this] { tx_start_us_ = device_.now_us(); });
    case Kind::receive:
      // Reception begins only once CONNECT has gone, so CONNECT stays plain output and is not
      // counted as stream.
      return finish(o.text, [this] { start_receive(); });
    case Kind::answer:
      ring_done_ = true;
      // An empty answer sends nothing at all, not even a result.
      if (!o.text.empty()) finish(o.text);
      return;
    case Kind::dial:
      // The dial's information lines go at once, without the reply delay.
      if (!o.text.empty()) reply(o.text);
      dial();
      return;
  }
}

// ---- voice receive ----

void ModemEngine::start_receive() {
  st_.mode = Mode::receive;
  out_plain_ = pending_size();
  dle_ = false;
  rxs_.push_back({});
  rxs_.back().start_ms = now_ms();
  // Receptions are numbered from 1 in the script; one with no entry gets a default stream.
  const auto it = script_.receptions.find(static_cast<int>(rxs_.size()));
  stream_ = it == script_.receptions.end() ? CallerStream{} : it->second;
  stream_data_ = stream_wire_ = rx_sent_ = 0;
  event_sent_ = stream_stopped_ = false;
}

void ModemEngine::end_receive(char code) {
  out_.resize(out_head_ + out_plain_);  // what the line has not taken is never sent
  Reception& r = rxs_.back();
  r.end_code = code;
  r.end_ms = now_ms();
  st_.mode = Mode::command;
  reply(std::string{kDle, kEtx} + framed("OK"));
}

int64_t ModemEngine::produce() {
  int64_t next = kNever;
  // The stream is topped up only while fewer than `kLowWater` bytes wait.
  if (st_.mode == Mode::receive && !stream_stopped_ && pending_size() < kLowWater) {
    const int64_t now = now_ms();
    int64_t allowed = kChunk;
    if (stream_.rate > 0) {
      const int64_t start = rxs_.back().start_ms;
      // Bytes due minus bytes made: at rate 8000, 250 ms in and 1500 made, 2000 - 1500 = 500 more.
      allowed = std::min(allowed, stream_.rate * (now - start) / 1000 - stream_data_);
      if (allowed <= 0) {
        // The moment the next byte is due, rounded up: at rate 8000 with 2000 made, start +
        // (2001000 + 7999) / 8000 = start + 251.
        next = opt_.stream_recheck_ms > 0
                   ? now + opt_.stream_recheck_ms
                   : start + ((stream_data_ + 1) * 1000 + stream_.rate - 1) / stream_.rate;
      }
    }
    // Written straight into the output: a data DLE is doubled, so a byte
    // takes at most two places, and the end event two more.
    const size_t base = out_.size();
    if (allowed > 0) out_.resize(base + 2 * static_cast<size_t>(allowed) + 2);
    char* const begin = out_.data() + base;
    char* w = begin;
    const uint8_t* pattern = stream_.pattern.data();
    const size_t pattern_size = stream_.pattern.size();
    // The pattern resumes where the previous call stopped, by the data count modulo its length.
    size_t at = pattern_size ? static_cast<size_t>(stream_data_) % pattern_size : 0;
    for (int64_t i = 0; i < allowed; ++i) {
      // The end event goes in before data byte `event_at`; its offset counts wire bytes, doubled
      // DLEs included.
      if (stream_.event && !event_sent_ && stream_data_ == stream_.event_at) {
        rxs_.back().event_offset = stream_wire_ + (w - begin);
        *w++ = kDle;
        *w++ = stream_.event;
        event_sent_ = true;
      }
      // A stop ends the stream for good; an event at the same position is still sent first.
      if (stream_.stop_after >= 0 && stream_data_ >= stream_.stop_after) {
        stream_stopped_ = true;
        break;
      }
      // With no pattern the bytes count 0 to 255 and repeat.
      uint8_t b = static_cast<uint8_t>(stream_data_ & 0xff);
      if (pattern_size) {
        b = pattern[at];
        if (++at == pattern_size) at = 0;
      }
      *w++ = static_cast<char>(b);
      if (b == kDle) *w++ = kDle;
      ++stream_data_;
    }
    stream_wire_ += w - begin;
    // A device that is gone sends nothing; the stream's count runs on regardless.
    out_.resize(present_ ? static_cast<size_t>(w - out_.data()) : base);
  }
  if (flooding_ && pending_size() < kLowWater) {
    const int64_t pace = opt_.flood_bytes_per_ms;
    int64_t n =
        pace > 0 ? std::min(kChunk, (now_ms() - flood_start_) * pace - flood_sent_) : kChunk;
    if (flood_left_ >= 0) n = std::min(n, flood_left_);
    if (n > 0) {
      out_.append(static_cast<size_t>(n), static_cast<char>(flood_byte_));
      if (st_.mode != Mode::receive) out_plain_ = pending_size();
      flood_sent_ += n;
      // An endless flood (-1) never reaches zero and runs until the device vanishes.
      if (flood_left_ > 0 && (flood_left_ -= n) == 0) flooding_ = false;
    }
    // Due again one millisecond later than the moment all bytes sent so far were due: pace 2 with
    // 20 sent gives start + 11.
    if (flooding_ && pace > 0) next = std::min(next, flood_start_ + (flood_sent_ + pace) / pace);
  }
  return next;
}

int64_t ModemEngine::ring_tick() {
  const auto& r = script_.ring;
  // Rings need an armed, unanswered, on-hook modem in command mode that has seen a command and has
  // rings left; a count of 0 allows any number.
  if (!r.enabled || ring_done_ || !ring_armed_ || !st_.on_hook || st_.mode != Mode::command ||
      last_command_ms_ < 0 || (r.count > 0 && rings_sent_ >= r.count))
    return kNever;
  // The first ring comes `delay_ms` after the last command, later ones every `interval_ms`, at
  // least 1 ms apart.
  const int64_t due = std::max(last_command_ms_ + r.delay_ms, next_ring_ms_);
  const int64_t now = now_ms();
  if (now < due) return due;
  reply(framed("RING"));
  ++rings_sent_;
  next_ring_ms_ = now + std::max(r.interval_ms, 1);
  return next_ring_ms_;
}

int64_t ModemEngine::run_due() {
  // Timers run in time order; those of a device that has gone are dropped.
  while (!timers_.empty() && timers_.begin()->first <= now_ms()) {
    // Taken out of the map before it runs, so the timer can set new ones without disturbing this
    // loop.
    auto node = timers_.extract(timers_.begin());
    if (node.mapped().generation == generation_) node.mapped().fn();
  }
  int64_t next = timers_.empty() ? kNever : timers_.begin()->first;
  // The result is the earliest of the next timer, the next ring and the stream's or flood's next
  // need.
  next = std::min(next, ring_tick());
  next = std::min(next, produce());
  return next;
}

}  // namespace vmodem
