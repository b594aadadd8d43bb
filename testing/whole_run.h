#pragma once
// One whole run of KORVA against the fake modem, in a working directory of its own.
#include <string>
#include <vector>

#include "run/entry.h"
#include "testing/fake_modem.h"
#include "testing/temp_dir.h"

namespace fake {

struct WholeRun {
  TempDir dir;
  Rig rig;
  int run(const std::vector<std::string>& args) {
    return korva::korva_run(args, rig.console, rig.clock, rig.modem, rig.watch);
  }
};

}  // namespace fake
