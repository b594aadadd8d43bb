#pragma once
// A voice modem on virtual time that follows a far-end script in the format of
// the virtual modem (vmodem/README.md): command echo and results, both
// command families, voice transmit and receive, keys and line events, floods,
// silence, and a device that vanishes and may come back. Where the virtual
// modem waits on the wall clock, this one moves the run's clock instead.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fuzz/whole_run/run_clock.h"
#include "platform/serial_port.h"
#include "vmodem/command_line.h"
#include "vmodem/script.h"

namespace wholerun {

class ScriptedModem final : public platform::SerialPort {
 public:
  explicit ScriptedModem(RunClock& clock) : clock_(clock) {}

  // A freshly powered modem with this far end; the host holds no descriptor.
  void reset(const vmodem::Script& script);

  bool open(const std::string& device_name) override;
  void close() override;
  bool is_open() const override { return host_open_; }
  platform::ConfigureResult configure(int speed_index) override;
  platform::PortResult read(uint8_t* buf, size_t max, int timeout_ms) override;
  platform::PortResult write(const uint8_t* buf, size_t len, int timeout_ms) override;

  // What the host did.
  struct Line {
    int64_t ms;
    std::string text;  // from "AT" on, CR included; "" when the line held no "AT"
  };
  const std::vector<Line>& lines() const { return lines_; }
  int opens() const { return opens_; }
  bool host_alive() const { return host_open_ && host_generation_ == generation_; }
  bool in_command_mode() const { return mode_ == Mode::command; }

 private:
  enum class Mode { command, transmit, receive };
  struct Timed {
    int generation;  // of the terminal it was set on; a later one drops it
    std::function<void()> fn;
  };

  int64_t now() const { return clock_.now_ms(); }
  size_t pending() const { return out_.size() - out_head_; }
  void after(int64_t delay_ms, std::function<void()> fn);
  void emit(const std::string& bytes);
  bool muted() const;
  void reply(const std::string& bytes);
  void finish(const std::string& bytes, std::function<void()> then = nullptr);
  void fire(const vmodem::Event& e);
  void check_events(vmodem::Trigger::Kind kind, const std::string& text, int index, int64_t bytes);
  void vanish(bool recreate, int delay_ms);
  void on_byte(char b);
  void on_command_byte(char b);
  void run_line(const std::string& raw);
  void off_hook();
  void dial();
  void start_receive();
  void end_receive(char code);
  void execute(const std::string& body);
  // Runs what is due now: timers, rings, the caller's stream and a flood.
  // Returns the next moment at which more becomes due (INT64_MAX: none).
  int64_t run_due();
  int64_t produce();
  int64_t ring_tick();

  RunClock& clock_;
  vmodem::Script script_;

  // The device.
  bool link_present_ = true;
  int generation_ = 0;
  bool host_open_ = false;
  int host_generation_ = -1;
  int opens_ = 0;

  // The modem.
  vmodem::CommandSettings settings_;
  Mode mode_ = Mode::command;
  std::string line_;
  std::string out_;  // bytes for the host from `out_head_` on
  size_t out_head_ = 0;
  size_t out_plain_ = 0;  // of the pending bytes, those that belong to no reception
  bool dle_ = false;
  bool flooding_ = false;
  int64_t flood_left_ = 0;
  uint8_t flood_byte_ = 0;
  int64_t flood_start_ = 0, flood_sent_ = 0;
  std::multimap<int64_t, Timed> timers_;  // by due time, in the order they were set
  int64_t ran_at_ = -1;                   // when run_due last ran
  bool host_acted_ = false;               // the host wrote since

  int64_t tx_start_ = 0, tx_absorbed_ = 0;
  int transmissions_ = 0, receptions_ = 0;
  int64_t rx_start_ = 0;
  vmodem::CallerStream stream_;
  int64_t stream_data_ = 0, stream_sent_ = 0;
  bool event_sent_ = false, stream_stopped_ = false;

  bool ring_armed_ = false, ring_done_ = false;
  int rings_sent_ = 0;
  int64_t last_command_ms_ = -1, next_ring_ms_ = 0;

  std::vector<int> matches_;
  std::vector<bool> fired_;
  std::vector<Line> lines_;
};

}  // namespace wholerun
