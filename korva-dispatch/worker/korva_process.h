#pragma once
// One KORVA call in a modem's working directory, through KORVA's files: the
// message file in, the marker and the completion file out.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "korva-dispatch/alert/alert.h"
#include "korva-dispatch/base/outcome.h"
#include "korva-dispatch/config/modem_conf.h"
#include "korva-dispatch/config/programs.h"
#include "korva-dispatch/worker/finished_call.h"

namespace dispatch {

// Starts `program` with `args` in `cwd`, its own process group (a Ctrl-C on
// the terminal reaches the worker only, which decides when KORVA gets it),
// standard input /dev/null, standard output and error to `log_path`, no
// other descriptor open and `env` as its whole environment.
// Returns the pid; a program that cannot be run still gets one and exits 127.
[[nodiscard]] Outcome<pid_t> spawn(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& cwd, const std::string& log_path,
                                   const std::vector<std::string>& env);

// Removes the completion file left from an earlier run and writes the
// message file when the alert has the bytes. A failure when the files could
// not be prepared.
[[nodiscard]] Outcome<void> prepare_call(const ModemConf& modem, const Claim& claim);

// For an alert with a text: starts korva-voice rendering it into the
// message file in the modem's coding; the worker waits for it like for
// KORVA, never in its loop.
[[nodiscard]] Outcome<pid_t> start_render(const ModemConf& modem, const Claim& claim,
                                          const Programs& programs);

// Whether the render that ended with `wait_status` left a message file.
[[nodiscard]] Outcome<void> render_result(const ModemConf& modem, int wait_status);

// Starts KORVA for the claimed number.
[[nodiscard]] Outcome<pid_t> start_korva(const ModemConf& modem, const Claim& claim,
                                         const Programs& programs);

// What the run that ended with `wait_status` left.
[[nodiscard]] RunLeft read_run(const ModemConf& modem, int wait_status);

std::string exchange_path(const ModemConf& modem);
std::string completion_path(const ModemConf& modem);

}  // namespace dispatch
