#include "korva-dispatch/store/schema.h"

#include <string>
#include <vector>

namespace dispatch {
namespace {

// Each migration's statements, with ID and BYTES standing for the dialect's
// identity column and byte string types.
const std::vector<std::vector<std::string>>& migrations() {
  static const std::vector<std::vector<std::string>> list = {
      {
          "CREATE TABLE alerts ("
          " id ID,"
          " state TEXT NOT NULL,"
          " message BYTES,"
          " say TEXT,"
          " rounds INTEGER NOT NULL,"
          " gap_s INTEGER NOT NULL,"
          " created_ms BIGINT NOT NULL,"
          " next_call INTEGER NOT NULL,"  // calls made so far, interrupted ones not counted
          " due_ms BIGINT NOT NULL,"
          " busy INTEGER NOT NULL)",  // 1 while one of its calls runs
          "CREATE TABLE alert_calls ("
          " alert_id BIGINT NOT NULL REFERENCES alerts(id),"
          " position INTEGER NOT NULL,"
          " number TEXT NOT NULL,"
          " PRIMARY KEY (alert_id, position))",
          "CREATE TABLE attempts ("
          " id ID,"
          " alert_id BIGINT NOT NULL REFERENCES alerts(id),"
          " number TEXT NOT NULL,"
          " device TEXT NOT NULL,"
          " worker TEXT NOT NULL,"
          " start_ms BIGINT NOT NULL,"
          " end_ms BIGINT,"
          " marker TEXT,"
          " exit_code INTEGER,"
          " interrupted INTEGER NOT NULL,"
          " lease_ms BIGINT)",  // set while the call runs
          "CREATE INDEX alerts_due ON alerts (busy, due_ms)",
          "CREATE INDEX attempts_alert ON attempts (alert_id)",
          "CREATE INDEX attempts_lease ON attempts (lease_ms)",
      },
      {
          // Why an attempt never reached the person (it then did not count).
          "ALTER TABLE attempts ADD COLUMN reason TEXT",
          // 1 when `cancel --hang-up` asks for its running call to end.
          "ALTER TABLE alerts ADD COLUMN hang_up INTEGER NOT NULL DEFAULT 0",
          // Modems a worker took out of rotation, for `status`.
          "CREATE TABLE modem_rest ("
          " worker TEXT NOT NULL,"
          " device TEXT NOT NULL,"
          " until_ms BIGINT NOT NULL,"
          " reason TEXT NOT NULL,"
          " PRIMARY KEY (worker, device))",
      },
      {
          // Alertmanager groups: one live alert per group key; the call list it
          // was made for and what that list says about it.
          "ALTER TABLE alerts ADD COLUMN group_key TEXT",
          "ALTER TABLE alerts ADD COLUMN list_name TEXT",
          "ALTER TABLE alerts ADD COLUMN alert_count INTEGER NOT NULL DEFAULT 0",
          "ALTER TABLE alerts ADD COLUMN say_resolved TEXT",
          "ALTER TABLE alerts ADD COLUMN voice TEXT",
          "ALTER TABLE alerts ADD COLUMN keys TEXT",  // JSON: entry -> action
          "ALTER TABLE alerts ADD COLUMN until_acknowledged INTEGER NOT NULL DEFAULT 0",
          "ALTER TABLE alerts ADD COLUMN redial_after_s INTEGER NOT NULL DEFAULT 0",
          "ALTER TABLE alerts ADD COLUMN ended_ms BIGINT",
          "CREATE INDEX alerts_group ON alerts (group_key)",
          // Dead-man's switches: the last beat, and when the missing beat
          // last raised an alert.
          "CREATE TABLE heartbeats ("
          " name TEXT PRIMARY KEY,"
          " last_beat_ms BIGINT,"
          " raised_ms BIGINT)",
          // The last line check that passed, per modem.
          "CREATE TABLE line_checks ("
          " worker TEXT NOT NULL,"
          " device TEXT NOT NULL,"
          " ok_ms BIGINT,"
          " failed_ms BIGINT,"
          " reason TEXT,"
          " PRIMARY KEY (worker, device))",
      },
      {
          // JSON: the group's common labels, which a silence made by a key matches.
          "ALTER TABLE alerts ADD COLUMN common_labels TEXT",
          // The call (next_call's value) whose no answer was already redialled.
          "ALTER TABLE alerts ADD COLUMN redialled_call INTEGER",
      },
      {
          // Finished alerts pile up (kept --keep-days): the claim, the live
          // count and the metrics look at live ones only, by state first
          // (the index on busy and due_ms alone led through every finished one).
          "DROP INDEX alerts_due",
          "CREATE INDEX alerts_live ON alerts (state, busy, due_ms)",
      },
  };
  return list;
}

std::string for_dialect(std::string sql, Dialect dialect) {
  const auto swap = [&](const std::string& word, const std::string& by) {
    for (size_t at = sql.find(word); at != std::string::npos; at = sql.find(word, at + by.size()))
      sql.replace(at, word.size(), by);
  };
  const bool pg = dialect == Dialect::postgres;
  swap(" ID,", pg ? " BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
                  : " INTEGER PRIMARY KEY AUTOINCREMENT,");
  swap(" BYTES,", pg ? " BYTEA," : " BLOB,");
  return sql;
}

}  // namespace

Outcome<void> migrate(Db& db) {
  return outcome_of([&]() -> Outcome<void> {
    Transaction tx(db);
    // One migrating worker at a time; the others find the work done.
    if (db.dialect() == Dialect::postgres) db.query("SELECT pg_advisory_xact_lock(7361500)");
    db.query("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    const Rows rows = db.query("SELECT MAX(version) FROM schema_version");
    const int current = rows.empty() ? 0 : static_cast<int>(as_int(rows[0][0]));
    if (current > kSchemaVersion)
      return Failure{"the database has schema version " + std::to_string(current) +
                     ", newer than this program's " + std::to_string(kSchemaVersion)};
    const auto& list = migrations();
    for (int v = current; v < kSchemaVersion; ++v) {
      for (const std::string& sql : list[static_cast<size_t>(v)])
        db.query(for_dialect(sql, db.dialect()));
      db.query("INSERT INTO schema_version (version) VALUES (?)", {int64_t{v + 1}});
    }
    tx.commit();
    return {};
  });
}

}  // namespace dispatch
