#include "korva-dispatch/store/ready_probe.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "korva-dispatch/store/db.h"

namespace dispatch {

// Shared with the query's thread, which may outlive the probe.
struct ReadyProbe::State {
  std::mutex mutex;
  std::condition_variable done;
  bool running = false;
  std::optional<Outcome<void>> result;
  std::unique_ptr<Db> db;  // the thread's alone while it runs
};

ReadyProbe::ReadyProbe(std::string db_url)
    : db_url_(std::move(db_url)), state_(std::make_shared<State>()) {}

Outcome<void> ReadyProbe::database(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  if (!state_->running) {
    state_->running = true;
    state_->result.reset();
    std::thread([state = state_, url = db_url_] {
      std::unique_ptr<Db> db;
      {
        std::lock_guard l(state->mutex);
        db = std::move(state->db);
      }
      Outcome<void> answered = outcome_of([&]() -> Outcome<void> {
        if (!db) {
          auto opened = open_db(url, false);
          if (!opened) return opened.failure();
          db = std::move(*opened);
        }
        // Reads the schema, so that a database without its tables fails.
        (void)db->query("SELECT COUNT(*) FROM alerts WHERE id < 0");
        return {};
      });
      std::lock_guard l(state->mutex);
      // A failed connection is opened afresh next time.
      if (answered) state->db = std::move(db);
      state->result = std::move(answered);
      state->running = false;
      state->done.notify_all();
    }).detach();
  }
  if (!state_->done.wait_for(lock, limit, [&] { return state_->result.has_value(); }))
    return Failure{"the database did not answer within " + std::to_string(limit.count()) + " ms"};
  return *state_->result;
}

}  // namespace dispatch
