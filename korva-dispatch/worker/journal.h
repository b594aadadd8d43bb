#pragma once
// Call outcomes the database could not take yet, kept in a file in the
// modem folder so that neither a database that is away nor a worker that
// restarts meanwhile loses one (an acknowledgement above all).
#include <cstdint>
#include <string>
#include <vector>

#include "korva-dispatch/alert/alert.h"
#include "korva-dispatch/base/outcome.h"

namespace dispatch {

struct PendingOutcome {
  int64_t attempt_id = 0;
  AttemptEnd end;
};

// DIR/korva-dispatch.journal
[[nodiscard]] std::string journal_path(const std::string& modem_dir);

// The outcomes in the file; none when there is no file. Lines that cannot
// be read are skipped (a torn last line after a power loss).
[[nodiscard]] std::vector<PendingOutcome> read_journal(const std::string& path);

// Replaces the file with `pending` (written aside, flushed and renamed);
// an empty list removes it.
[[nodiscard]] Outcome<void> write_journal(const std::string& path,
                                          const std::vector<PendingOutcome>& pending);

}  // namespace dispatch
