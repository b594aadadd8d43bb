#pragma once
// A test port that hands every operation to another port; a test overrides
// the one operation it watches or bends.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/serial_port.h"

namespace fake {

class ForwardingPort : public platform::SerialPort {
 public:
  explicit ForwardingPort(platform::SerialPort& inner) : inner_(inner) {}
  bool open(const std::string& name) override { return inner_.open(name); }
  void close() override { inner_.close(); }
  bool is_open() const override { return inner_.is_open(); }
  platform::ConfigureResult configure(int speed) override { return inner_.configure(speed); }
  platform::PortResult read(uint8_t* buf, size_t max, int timeout_ms) override {
    return inner_.read(buf, max, timeout_ms);
  }
  platform::PortResult write(const uint8_t* buf, size_t len, int timeout_ms) override {
    return inner_.write(buf, len, timeout_ms);
  }

 private:
  platform::SerialPort& inner_;
};

}  // namespace fake
