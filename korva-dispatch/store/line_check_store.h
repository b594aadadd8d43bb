#pragma once
// Line checks in the database: the last pass and the last failure of each
// modem, and the alert a failed check raises.
#include <cstdint>
#include <optional>
#include <string>

#include "korva-dispatch/config/call_list.h"
#include "korva-dispatch/store/alert_store.h"
#include "korva-dispatch/store/db.h"

namespace dispatch {

// Records a check of `device` on `host`: a pass sets ok_ms, a failure sets
// failed_ms and its reason; each keeps the other's last value.
[[nodiscard]] Outcome<void> record_line_check(Db& db, const std::string& host,
                                              const std::string& device, int64_t now_ms,
                                              const std::optional<std::string>& failure);

// What a failed check of the modem in `folder` (its device `device`) raises
// on `list`: one round of it, with a text that names the folder.
[[nodiscard]] NewAlert line_check_alert(const CallList& list, const std::string& folder,
                                        const std::string& device, const std::string& reason);

// Stores `alert` under `key` unless an alert stored under that key is still
// queued or calling; the new alert's id, or nothing when one was live.
// Only the worker that serves the modem raises under its key, so the look
// and the store need not be one transaction.
[[nodiscard]] Outcome<std::optional<int64_t>> raise_once(Db& db, const std::string& key,
                                                         const std::string& list_name,
                                                         const NewAlert& alert, int64_t now_ms);

}  // namespace dispatch
