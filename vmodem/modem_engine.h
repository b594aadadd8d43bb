#pragma once
// The virtual modem's behaviour apart from any device and any clock: command
// echo and results, voice transmit and receive, the far end's script (keys,
// line events, floods, silence, a device that vanishes), RING and call
// progress. A front end hands it the host's bytes, takes its output and runs
// it whenever something falls due: the pseudo-terminal front end on the wall
// clock, the whole-run fuzzer on virtual time.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vmodem/command_line.h"
#include "vmodem/script.h"

namespace vmodem {

// One command line received in command mode.
struct CommandRecord {
  int64_t ms = 0;    // since the modem started
  std::string raw;   // every byte of the line, its CR included
  std::string text;  // from "AT" on, CR included; "" when the line held no "AT"
};

// What the host sent in one voice transmission.
struct Transmission {
  int64_t start_ms = 0, end_ms = -1;
  std::vector<uint8_t> bytes;  // raw, shielding kept, the closing DLE ETX included
  bool ended = false;          // the host closed it with DLE ETX
};

// What the modem sent in one voice reception.
struct Reception {
  int64_t start_ms = 0, end_ms = -1;
  std::vector<uint8_t> sent;  // bytes that went out on the line, before the closing DLE ETX
  int64_t event_offset = -1;  // where the end event's DLE stands in the stream; -1 none
  char end_code = 0;          // what the host ended it with: '!' or 0x03; 0 not ended
  // The stream up to the end event (all of `sent` when there was none).
  std::vector<uint8_t> before_event() const;
};

enum class Mode { command, transmit, receive };

struct ModemState : CommandSettings {
  Mode mode = Mode::command;
  int vanished = 0;  // times the device was taken away by the script
};

const char* mode_name(Mode m);

// What the engine needs of its front end.
class Device {
 public:
  virtual ~Device() = default;
  // Microseconds since the modem started.
  virtual int64_t now_us() const = 0;
  // The script takes the device away, as if unplugged.
  virtual void vanish() = 0;
  // The script brings a device back under the same name; false when none could be made.
  virtual bool reappear() = 0;
};

struct EngineOptions {
  // Keeps every byte of each transmission and reception; without it only
  // their counts are kept, which is all the script's triggers need.
  bool keep_voice = true;
  // A flood's pace; 0: as fast as the host takes it.
  int64_t flood_bytes_per_ms = 0;
  // A paced caller's stream that has sent all that is due asks to run again
  // this much later; 0: exactly when its next byte is due.
  int64_t stream_recheck_ms = 0;
};

class ModemEngine {
 public:
  static constexpr int64_t kNever = INT64_MAX;

  ModemEngine(Script script, Device& device, EngineOptions options = {});
  ModemEngine(const ModemEngine&) = delete;
  ModemEngine& operator=(const ModemEngine&) = delete;

  // Runs the events scripted for the start; once, when the device is there.
  void begin();
  // Bytes from the host, in order; those after the device vanished are lost.
  void input(const char* data, size_t n);
  // Runs what is due now: timers, rings, the caller's stream and a flood.
  // Returns the moment (ms) at which more falls due, kNever for none.
  int64_t run_due();
  // Only tops up the caller's stream and a flood; returns as run_due does.
  int64_t produce();

  // Output waiting for the host; `take` tells that the host took `n` of it.
  std::string_view pending() const { return {out_.data() + out_head_, out_.size() - out_head_}; }
  void take(size_t n);

  int64_t now_ms() const { return device_.now_us() / 1000; }
  bool present() const { return present_; }
  // One per device; a front end drops what it holds of an older one.
  int generation() const { return generation_; }
  const ModemState& state() const { return st_; }
  const Script& script() const { return script_; }
  // The pace of the line in transmit: when its clock started (us) and the
  // bytes it has taken since.
  int64_t tx_started_us() const { return tx_start_us_; }
  int64_t tx_absorbed() const { return tx_absorbed_; }

  const std::vector<CommandRecord>& commands() const { return commands_; }
  const std::vector<Transmission>& transmissions() const { return txs_; }
  const std::vector<Reception>& receptions() const { return rxs_; }

 private:
  struct Timed {
    int generation;  // of the device it was set on; a later one drops it
    std::function<void()> fn;
  };

  size_t pending_size() const { return out_.size() - out_head_; }
  void after(int64_t delay_ms, std::function<void()> fn);
  void emit(const std::string& bytes);
  bool muted() const;
  void reply(const std::string& bytes);
  void finish(const std::string& bytes, std::function<void()> then = nullptr);
  void fire(const Event& e);
  void check_events(Trigger::Kind kind, const std::string& text, int index, int64_t bytes);
  void vanish(bool recreate, int delay_ms);
  void on_byte(char b);
  void on_command_byte(char b);
  void run_line(std::string raw);
  void off_hook();
  void dial();
  void start_receive();
  void end_receive(char code);
  void execute(const std::string& body);
  int64_t ring_tick();

  Script script_;
  Device& device_;
  EngineOptions opt_;
  ModemState st_;

  bool present_ = true;
  int generation_ = 0;

  std::string line_;  // command line being gathered
  std::string out_;   // bytes for the host from `out_head_` on
  size_t out_head_ = 0;
  size_t out_plain_ = 0;    // of the pending bytes, those that belong to no reception
  bool dle_ = false;        // voice data from the host ended in the first half of a pair
  bool flooding_ = false;   // also mutes every reply
  int64_t flood_left_ = 0;  // -1 for no end
  uint8_t flood_byte_ = 0;
  int64_t flood_start_ = 0, flood_sent_ = 0;
  std::multimap<int64_t, Timed> timers_;  // by due time, in the order they were set

  int64_t tx_start_us_ = 0, tx_absorbed_ = 0;
  CallerStream stream_;
  int64_t stream_data_ = 0, stream_wire_ = 0, rx_sent_ = 0;
  bool event_sent_ = false, stream_stopped_ = false;

  bool ring_armed_ = false, ring_done_ = false;
  int rings_sent_ = 0;
  int64_t last_command_ms_ = -1, next_ring_ms_ = 0;

  std::vector<int> matches_;  // per event: matching command lines so far
  std::vector<bool> fired_;
  std::vector<CommandRecord> commands_;
  std::vector<Transmission> txs_;
  std::vector<Reception> rxs_;
};

}  // namespace vmodem
