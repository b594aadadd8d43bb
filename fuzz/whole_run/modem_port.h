#pragma once
// The program's serial port with the virtual modem's engine behind it, on
// virtual time: where the pseudo-terminal front end waits on the wall clock,
// this one moves the run's clock instead.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/whole_run/run_clock.h"
#include "platform/serial_port.h"
#include "vmodem/modem_engine.h"
#include "vmodem/script.h"

namespace wholerun {

class ModemPort final : public platform::SerialPort, private vmodem::Device {
 public:
  explicit ModemPort(RunClock& clock) : clock_(clock) {}

  // A freshly powered modem with this far end; the host holds no descriptor.
  void reset(const vmodem::Script& script);

  bool open(const std::string& device_name) override;
  void close() override;
  bool is_open() const override { return host_open_; }
  platform::ConfigureResult configure(int speed_index) override;
  platform::PortResult read(uint8_t* buf, size_t max, int timeout_ms) override;
  platform::PortResult write(const uint8_t* buf, size_t len, int timeout_ms) override;

  // Writes from this range carry message data: the run's voice buffer.
  void mark_message_data(const uint8_t* begin, size_t size) {
    message_begin_ = reinterpret_cast<uintptr_t>(begin);
    message_size_ = size;
  }

  // What the host did.
  const std::vector<vmodem::CommandRecord>& lines() const;
  // Whether the line's closing CR came with message data: a modem left in
  // command mode takes the message's bytes as command lines.
  bool line_from_message(size_t index) const {
    return index < line_from_message_.size() && line_from_message_[index];
  }
  int opens() const { return opens_; }
  bool host_alive() const {
    return host_open_ && engine_ && host_generation_ == engine_->generation();
  }

 private:
  // vmodem::Device: the device is only a name the host opens; a vanished
  // one refuses it, and the host's descriptor of an older one is dead.
  int64_t now_us() const override { return clock_.now_ms() * 1000; }
  void vanish() override {}
  bool reappear() override { return true; }

  int64_t now() const { return clock_.now_ms(); }
  // Runs what is due; returns the next moment at which more becomes due.
  int64_t run_due();

  RunClock& clock_;
  std::optional<vmodem::ModemEngine> engine_;
  bool host_open_ = false;
  int host_generation_ = -1;
  int opens_ = 0;
  int64_t ran_at_ = -1;      // when run_due last ran
  bool host_acted_ = false;  // the host wrote since
  uintptr_t message_begin_ = 0;
  size_t message_size_ = 0;
  std::vector<bool> line_from_message_;  // by line, as the engine logged them
};

}  // namespace wholerun
