#pragma once
#include "korva-dispatch/config/serve_options.h"

namespace dispatch {

// Runs the worker until SIGINT or SIGTERM; returns the exit code.
[[nodiscard]] int serve(const ServeOptions& options);

}  // namespace dispatch
