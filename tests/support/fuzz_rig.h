#pragma once
// A run context over a port that delivers the fuzzer's bytes, on virtual time.
// One rig serves every input of the process and is reset between them: a
// fresh one (half a megabyte of voice buffer, the wake-up pipe of the watch)
// costs far more than the short run an input makes.
#include <string>

#include "tests/support/fake_modem.h"

class FuzzRig {
 public:
  FuzzRig(const uint8_t* data, size_t size, const std::string& dialect = "+") : rig_(shared()) {
    rig_.reset();
    rig_.ready(dialect);
    rig_.modem.silent = true;  // only the fuzzer's bytes reach the host
    rig_.modem.send_later(0, std::string(reinterpret_cast<const char*>(data), size));
  }
  // What the input allocated is freed by its end: libFuzzer then sees no
  // growth between inputs and skips its leak search over the whole heap.
  ~FuzzRig() { rig_.reset(); }
  FuzzRig(const FuzzRig&) = delete;
  FuzzRig& operator=(const FuzzRig&) = delete;
  korva::RunContext& ctx() { return rig_.ctx; }

 private:
  static fake::Rig& shared() {
    static fake::Rig* rig = new fake::Rig;  // lives as long as the process
    return *rig;
  }
  fake::Rig& rig_;
};
