#pragma once
// An in-process modem on virtual time: a serial port whose far side answers
// commands by rules, absorbs voice data, and sends bytes at chosen moments.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "korva/core/run_context.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/serial_port.h"

namespace fake {

class VirtualClock final : public platform::Clock {
 public:
  int64_t now_s() override { return now_ms / 1000; }
  bool sleep_ms(int64_t ms) override {
    now_ms += ms;
    slept_ms += ms;
    return true;
  }
  static constexpr int64_t kStartMs = 1'000'000;  // an arbitrary start, inside a second
  int64_t now_ms = kStartMs;
  int64_t slept_ms = 0;
};

struct Sent {
  int64_t at_ms;
  std::string text;
};

class FakeModem final : public platform::SerialPort {
 public:
  explicit FakeModem(VirtualClock& clock) : clock_(clock) {}

  // Far-side behaviour.
  bool open_fails = false;
  bool echo = true;
  bool silent = false;         // answers nothing at all
  bool takes_nothing = false;  // writes time out without a byte taken
  std::map<std::string, std::string> replies = {
      {"ATI3", "\r\nVM 1.0\r\n\r\nOK\r\n"}};  // command -> reply
  std::string default_reply = "\r\nOK\r\n";
  std::string end_of_tx_reply = "\r\nOK\r\n";
  // Bytes sent to the host once a transmission has absorbed so many voice bytes:
  // {transmission index from 0, voice byte count, bytes}.
  struct TxEvent {
    int tx;
    size_t after;
    std::string bytes;
    int64_t delay_ms = 0;
  };
  std::vector<TxEvent> tx_events;
  // Bytes sent when a command arrives: command -> {delay, bytes} (besides the reply).
  std::multimap<std::string, std::pair<int64_t, std::string>> on_command;
  // While a transmission runs, reads deliver this byte without end (a flood); -1 none.
  int flood_byte = -1;
  // Called with every command line (without CR) as it arrives.
  std::function<void(const std::string&)> hook;
  // Voice data streamed after a receive command's CONNECT.
  std::string receive_stream;
  // Called when the host's DLE pair ends a reception.
  std::function<void()> on_receive_end;

  // Queues bytes for the host at `delay_ms` from now.
  void send_later(int64_t delay_ms, const std::string& bytes);
  // Back to the state of a fresh modem, closed, keeping allocated memory.
  void reset();

  // What the host did.
  std::vector<Sent> commands;              // complete command lines, CR included
  std::vector<std::string> transmissions;  // raw voice bytes of each transmission
  std::string written;                     // every byte the host wrote
  int opens = 0, closes = 0, configures = 0;
  int last_speed_index = -1;
  bool in_transmit() const { return mode_ == Mode::transmit; }

  // SerialPort
  bool open(const std::string& device_name) override;
  void close() override;
  bool is_open() const override { return open_; }
  platform::ConfigureResult configure(int speed_index) override;
  platform::PortResult read(uint8_t* buf, size_t max, int timeout_ms) override;
  platform::PortResult write(const uint8_t* buf, size_t len, int timeout_ms) override;

  std::string opened_name;

 private:
  enum class Mode { command, transmit, receive };
  void take_byte(uint8_t b);
  void on_line(const std::string& line);

  VirtualClock& clock_;
  bool open_ = false;
  std::deque<std::pair<int64_t, uint8_t>> incoming_;
  Mode mode_ = Mode::command;
  std::string line_;
  bool tx_dle_ = false;
  size_t tx_count_ = 0;
  bool rx_dle_ = false;
  bool cmd_dle_ = false;
};

// A run context over the fake modem, with a captured console.
struct Rig {
  Rig();
  VirtualClock clock;
  FakeModem modem{clock};
  platform::StringConsole console;
  platform::InterruptWatch watch;
  korva::RunContext ctx{console, clock, modem, watch};
  // Opens the port and chooses a family as bring-up would, without its dialogue.
  // `family` is the sign: "+", "#", or "" for none.
  void ready(const std::string& family);
  // Back to a fresh rig for the next run, the voice buffer kept (not cleared):
  // fuzzing reuses one rig, since building one costs far more than a short run.
  void reset();
  std::vector<std::string> command_texts() const;
};

}  // namespace fake
