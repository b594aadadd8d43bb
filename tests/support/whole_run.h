#pragma once
// One whole run of KORVA against the fake modem, in a working directory of its own.
#include <cstdint>
#include <string>
#include <vector>

#include "korva/run/entry.h"
#include "tests/support/fake_modem.h"
#include "tests/support/params_file.h"
#include "tests/support/temp_dir.h"

namespace fake {

// The parameters file of these runs unless a test says otherwise.
inline testkit::Params run_params() {
  testkit::Params p;
  p.call_timeout = "30";
  p.play_budget = "5";
  p.line5 = "x";
  p.line9 = "x";
  return p;
}

struct WholeRun {
  testkit::WorkingDir dir;
  Rig rig;
  // `voice_storage`: lent to the run as its voice buffer, as a caller making many runs does.
  int run(const std::vector<std::string>& args, std::vector<uint8_t>* voice_storage = nullptr) {
    return korva::korva_run(args, rig.console, rig.clock, rig.modem, rig.watch, voice_storage);
  }
};

}  // namespace fake
