#pragma once
// The environment KORVA and korva-voice start with: only what they need,
// never what the worker happens to carry (credentials, a database URL).
#include <string>
#include <vector>

#include "korva-dispatch/config/modem_conf.h"

namespace dispatch {

// PATH (a plain default when the worker has none), LANG and TZ, and the
// variables the modem's modem.conf names, each as "NAME=VALUE" when the
// worker has it.
[[nodiscard]] std::vector<std::string> child_environment(const ModemConf& modem);

}  // namespace dispatch
