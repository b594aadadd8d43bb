#pragma once
// The worker's configuration, checked before it claims anything: a fault
// found here would otherwise spend alerts on runs that cannot work.
#include <string>

#include "korva-dispatch/base/outcome.h"
#include "korva-dispatch/config/modem_conf.h"
#include "korva-dispatch/config/programs.h"

namespace dispatch {

// `given` as an absolute path to an executable file: KORVA runs inside the
// modem folder, where a relative path would name another file or none.
// A name without a slash is looked for on the PATH, as a shell would.
[[nodiscard]] Outcome<std::string> resolve_program(const std::string& given);

// The modem folder holds what KORVA reads (the parameters file), and its
// coding and rate are ones korva-voice knows.
[[nodiscard]] Outcome<void> check_modem_folder(const ModemConf& modem);

// Whether this modem can take `say` alerts: korva-voice is there and the
// modem names its coding.
[[nodiscard]] bool renders_say(const ModemConf& modem, const Programs& programs);

}  // namespace dispatch
