#pragma once
// A site for the worker tests: a database, modem folders, the stand-in
// KORVA's script and call log, and helpers around the command line.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/dispatch_harness.h"

namespace dispatch_test {

class Site {
 public:
  // The database is created, as an operator does before submitting.
  explicit Site(std::string db_url = "")
      : db_(db_url.empty() ? "sqlite:" + dir_.at("alerts.db") : db_url) {
    const Finished f = run({"init", "--db", db_}, dir_.path());
    EXPECT_EQ(f.exit_code, 0) << f.err;
  }

  const std::string& db() const { return db_; }
  TempDir& dir() { return dir_; }
  std::string log() const { return dir_.at("calls.log"); }

  // The stand-in KORVA's script: "NUMBER MARKER [MS [EXIT]]" lines.
  void script(const std::string& lines) { write_file(dir_.at("script"), lines); }

  std::string modem(const std::string& device) { return make_modem(dir_.path(), device); }

  std::vector<std::string> env(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> e = {"STAND_IN_SCRIPT=" + dir_.at("script"), "STAND_IN_LOG=" + log()};
    e.insert(e.end(), more.begin(), more.end());
    return e;
  }

  std::unique_ptr<Child> serve(const std::vector<std::string>& modem_dirs,
                               const std::vector<std::string>& extra = {},
                               const std::vector<std::string>& more_env = {}) {
    std::vector<std::string> args = {"serve", "--db", db_, "--korva", stand_in_bin()};
    for (const std::string& m : modem_dirs) {
      args.push_back("--modem");
      args.push_back(m);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<Child>(dispatch_bin(), args, dir_.path(), env(more_env));
  }

  Finished cli(std::vector<std::string> args, const std::vector<std::string>& more_env = {}) {
    // --db goes right after the subcommand, so {"status", "7", "--json"} becomes {"status",
    // "--db", DB, "7", "--json"}. --version and --help are left to stand alone.
    if (!args.empty() && args[0] != "--version" && args[0] != "--help") {
      args.insert(args.begin() + 1, {"--db", db_});
    }
    return run(args, dir_.path(), env(more_env));
  }

  // submit ARGS --json; the id, or 0 after a test failure.
  int64_t submit(std::vector<std::string> args, const std::vector<std::string>& more_env = {}) {
    args.insert(args.begin(), "submit");
    args.push_back("--json");
    const Finished f = cli(args, more_env);
    EXPECT_EQ(f.exit_code, 0) << f.err;
    // Parsed without exceptions, so bad output becomes a test failure and id 0 rather than an
    // abort.
    const auto j = nlohmann::json::parse(f.out, nullptr, false);
    if (j.is_discarded() || !j.contains("id")) {
      ADD_FAILURE() << "submit printed " << f.out;
      return 0;
    }
    return j["id"].get<int64_t>();
  }

  nlohmann::json status(int64_t id) {
    const Finished f = cli({"status", std::to_string(id), "--json"});
    const auto j = nlohmann::json::parse(f.out, nullptr, false);
    return j.is_discarded() ? nlohmann::json() : j;
  }
  std::string state(int64_t id) {
    const auto j = status(id);
    return j.is_object() ? j.value("state", "") : "";
  }
  bool wait_state(int64_t id, const std::string& state, double timeout_s = 30) {
    // Each poll runs a full status command, so the 20 ms spacing is only the pause between runs.
    return wait_until([&] { return this->state(id) == state; }, timeout_s);
  }

 private:
  TempDir dir_;
  std::string db_;
};

}  // namespace dispatch_test
