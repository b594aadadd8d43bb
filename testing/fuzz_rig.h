#pragma once
// A run context over a port that delivers the fuzzer's bytes, on virtual time.
#include <string>

#include "testing/fake_modem.h"

struct FuzzRig {
  fake::Rig rig;
  FuzzRig(const uint8_t* data, size_t size, const std::string& dialect = "+") {
    rig.ready(dialect);
    rig.modem.silent = true;  // only the fuzzer's bytes reach the host
    rig.modem.send_later(0, std::string(reinterpret_cast<const char*>(data), size));
  }
  RunContext& ctx() { return rig.ctx; }
};
