#pragma once
#include "tests/support/message_hash.h"
// Runs korva-dispatch and its stand-ins in a temporary folder, and starts a
// throwaway PostgreSQL cluster for the tests that share one database.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "korva-dispatch/store/alert_store.h"
#include "korva-dispatch/store/db.h"
#include "tests/support/process_run.h"
#include "tests/support/temp_dir.h"

namespace dispatch_test {

// The value of a step that must succeed; its failure ends the test with the
// reason.
template <typename T>
T ok(dispatch::Outcome<T> outcome) {
  if (!outcome) throw std::runtime_error(outcome.error());
  return std::move(*outcome);
}
inline void ok(const dispatch::Outcome<void>& outcome) {
  if (!outcome) throw std::runtime_error(outcome.error());
}

// A connection to `url` with the schema in place.
std::unique_ptr<dispatch::Db> open_migrated(const std::string& url);

// A fresh temporary folder, removed at the end (kept when DISPATCH_KEEP is set).
class TempDir : public testkit::TempDir {
 public:
  TempDir() : testkit::TempDir("dispatch", "DISPATCH_KEEP") {}
};

void write_file(const std::string& path, const std::string& bytes);
// Writes `script` as an executable korva-voice into a folder "bin" of `dir`
// and returns that folder, for a worker to find through PATH.
std::string stand_in_korva_voice(const TempDir& dir, const std::string& script);
std::string read_file(const std::string& path);  // "" when missing
bool file_exists(const std::string& path);

// A modem folder DIR/NAME with modem.conf and a parameters file; returns it.
std::string make_modem(const std::string& parent, const std::string& device,
                       const std::string& prefix = "020N-", const std::string& extra_conf = "");

using Finished = testkit::ProcessResult;

// A program started in `cwd` with `env` added to its environment.
class Child : public testkit::Process {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
        const std::vector<std::string>& env = {})
      : testkit::Process(program, args, testkit::ProcessOptions{cwd, env, {}}) {}
};

Finished run(const std::vector<std::string>& args, const std::string& cwd,
             const std::vector<std::string>& env = {});  // korva-dispatch ARGS

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
int free_tcp_port();

// Polls `done` every 20 ms; false when `timeout_s` passed first.
bool wait_until(const std::function<bool()>& done, double timeout_s);

// The lines the stand-in KORVA appended to its log.
struct LoggedCall {
  int64_t start_ms = 0, end_ms = 0;
  std::string device, number, fnv;
  size_t message_bytes = 0;
  std::string args;
};
std::vector<LoggedCall> read_call_log(const std::string& path);

// A PostgreSQL cluster in a temporary folder, listening on a socket there
// only; run as the postgres user when the tests run as root.
class PgCluster {
 public:
  PgCluster();
  ~PgCluster();
  // Empty when the cluster could not be started; skip_reason() says why.
  const std::string& url() const { return url_; }
  const std::string& skip_reason() const { return skip_reason_; }
  // A fresh database in the cluster; its URL.
  std::string new_database(const std::string& name);
  // The server stopped at once (as by a crash) and started again on the
  // same socket; start() returns why it failed, or "".
  void stop();
  std::string start();

 private:
  std::string bin_, url_, skip_reason_, run_as_, port_;
  TempDir dir_;
  bool started_ = false;
};

// The cluster shared by all tests of one program, started on first use.
PgCluster& shared_cluster();

const std::string& dispatch_bin();
const std::string& stand_in_bin();

}  // namespace dispatch_test
