#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include "korva-dispatch/store/db.h"

namespace dispatch {
namespace {

class SqliteDb final : public Db {
 public:
  SqliteDb(const std::string& path, bool create) {
    if (create && access(path.c_str(), F_OK) != 0) {
      // Made here, not by SQLite, so that it is 0600 whatever the umask;
      // its journal files take the same mode. Only a file that is not there
      // yet: closing a descriptor of an open database would drop this
      // process's locks on it.
      const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) close(fd);
    } else if (!create && access(path.c_str(), F_OK) != 0) {
      throw DbError("no database at " + path +
                    " (check --db; 'korva-dispatch init' or 'serve' creates one)");
    }
    if (sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0),
                        nullptr) != SQLITE_OK) {
      const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw DbError("cannot open " + path + ": " + why);
    }
    // Several workers on one host share the file: wait for the write lock.
    sqlite3_busy_timeout(db_, 30000);
    query("PRAGMA journal_mode=WAL");
    query("PRAGMA foreign_keys=ON");
  }
  ~SqliteDb() override { sqlite3_close(db_); }

  Rows query(std::string_view sql, const std::vector<Value>& params) override {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
        SQLITE_OK)
      throw DbError(std::string("sqlite: ") + sqlite3_errmsg(db_));
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(stmt, sqlite3_finalize);
    for (size_t i = 0; i < params.size(); ++i) {
      const int n = static_cast<int>(i) + 1;
      const Value& v = params[i];
      int rc = SQLITE_OK;
      if (std::holds_alternative<std::monostate>(v)) rc = sqlite3_bind_null(stmt, n);
      if (auto p = std::get_if<int64_t>(&v)) rc = sqlite3_bind_int64(stmt, n, *p);
      if (auto p = std::get_if<std::string>(&v))
        rc = sqlite3_bind_text64(stmt, n, p->data(), p->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      if (auto p = std::get_if<Blob>(&v))
        rc = sqlite3_bind_blob64(stmt, n, p->bytes.data(), p->bytes.size(), SQLITE_TRANSIENT);
      if (rc != SQLITE_OK) throw DbError(std::string("sqlite: ") + sqlite3_errmsg(db_));
    }
    Rows rows;
    for (;;) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) throw DbError(std::string("sqlite: ") + sqlite3_errmsg(db_));
      Row row;
      const int columns = sqlite3_column_count(stmt);
      for (int c = 0; c < columns; ++c) {
        if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
          row.emplace_back(std::nullopt);
          continue;
        }
        const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, c));
        const int size = sqlite3_column_bytes(stmt, c);
        row.emplace_back(std::string(data ? data : "", static_cast<size_t>(size)));
      }
      rows.push_back(std::move(row));
    }
    changes_ = sqlite3_changes(db_);
    return rows;
  }
  int64_t changes() const override { return changes_; }
  void begin() override { query("BEGIN IMMEDIATE"); }
  void commit() override { query("COMMIT"); }
  void rollback() override { query("ROLLBACK"); }
  Dialect dialect() const override { return Dialect::sqlite; }

 private:
  Rows query(std::string_view sql) { return query(sql, {}); }
  sqlite3* db_ = nullptr;
  int64_t changes_ = 0;
};

}  // namespace

Outcome<std::unique_ptr<Db>> open_sqlite(const std::string& path, bool create) {
  return outcome_of(
      [&]() -> std::unique_ptr<Db> { return std::make_unique<SqliteDb>(path, create); });
}

}  // namespace dispatch
