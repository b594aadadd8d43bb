#pragma once
// A file that must survive a crash or a power loss whole: an outcome not yet
// in the database, the message KORVA is about to play.
#include <sys/types.h>

#include <string>

#include "korva-dispatch/base/outcome.h"

namespace dispatch {

// Replaces `path` with `bytes`: written as PATH.part in the same folder,
// synced, renamed over PATH and the folder synced, so that PATH is always
// either the old file or the new one, and the new one stays after the
// rename. `mode` is the new file's (the umask applies). On failure PATH is
// as it was and no .part file is left.
[[nodiscard]] Outcome<void> write_durably(const std::string& path, const std::string& bytes,
                                          mode_t mode);

}  // namespace dispatch
