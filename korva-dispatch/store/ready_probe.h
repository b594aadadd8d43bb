#pragma once
// Whether the database answers, asked on a connection of its own: a
// database that hangs must not hang the readiness answer, so the query runs
// on its own thread and a probe waits for it only so long; while one query
// hangs, no second one is started.
#include <chrono>
#include <memory>
#include <string>

#include "korva-dispatch/base/outcome.h"

namespace dispatch {

class ReadyProbe {
 public:
  explicit ReadyProbe(std::string db_url);
  // Nothing, or why the database is not usable now.
  [[nodiscard]] Outcome<void> database(std::chrono::milliseconds limit);

 private:
  struct State;
  std::string db_url_;
  std::shared_ptr<State> state_;
};

}  // namespace dispatch
