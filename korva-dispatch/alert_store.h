#pragma once
// The alerts, their numbers and their call attempts in the database: every
// step of an alert's life is one transaction here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korva-dispatch/alert_state.h"
#include "korva-dispatch/db.h"

namespace dispatch {

struct NewAlert {
  std::vector<std::string> calls;
  std::optional<std::string> message;  // the message file's bytes
  std::optional<std::string> say;      // or the text to render
  int64_t rounds = 3;
  int64_t gap_s = 30;
};

struct Claim {
  int64_t attempt_id = 0;
  int64_t alert_id = 0;
  std::string number;
  std::optional<std::string> message;
  std::optional<std::string> say;
};

struct AttemptEnd {
  int64_t end_ms = 0;
  std::optional<std::string> marker;
  std::optional<int64_t> exit_code;
  bool acknowledged = false;
};

struct AttemptView {
  std::string number, device;
  int64_t start_ms = 0;
  std::optional<int64_t> end_ms;
  std::optional<std::string> marker;
  std::optional<int64_t> exit_code;
  bool interrupted = false;
};

struct AlertView {
  int64_t id = 0;
  AlertState state = AlertState::queued;
  std::vector<std::string> calls;
  bool say = false;
  int64_t rounds = 0, gap_s = 0, created_ms = 0;
  std::vector<AttemptView> attempts;
};

enum class CancelResult { cancelled, already_cancelled, already_ended, not_found };

class AlertStore {
 public:
  explicit AlertStore(Db& db) : db_(db) {}

  [[nodiscard]] Outcome<int64_t> submit(const NewAlert& alert, int64_t now_ms);
  // All or none, in one transaction.
  [[nodiscard]] Outcome<std::vector<int64_t>> submit_all(const std::vector<NewAlert>& alerts,
                                                         int64_t now_ms);
  // Takes the next call that is due for `device`, under a lease until
  // now + lease; nothing when no call is due.
  [[nodiscard]] Outcome<std::optional<Claim>> claim(const std::string& worker,
                                                    const std::string& device, int64_t now_ms,
                                                    int64_t lease_ms);
  [[nodiscard]] Outcome<void> renew(int64_t attempt_id, int64_t until_ms);
  // Records how a call ended and moves its alert on.
  [[nodiscard]] Outcome<void> record(int64_t attempt_id, const AttemptEnd& end);
  // Calls whose worker let the lease run out are recorded as interrupted and
  // made due again; returns how many.
  [[nodiscard]] Outcome<int> expire_leases(int64_t now_ms);
  [[nodiscard]] Outcome<CancelResult> cancel(int64_t alert_id);
  // Nothing when there is no such alert.
  [[nodiscard]] Outcome<std::optional<AlertView>> load(int64_t alert_id);
  [[nodiscard]] Outcome<std::vector<AlertView>> load_all();

 private:
  void load_details(AlertView& view);
  int64_t insert(const NewAlert& alert, int64_t now_ms);
  Db& db_;
};

}  // namespace dispatch
