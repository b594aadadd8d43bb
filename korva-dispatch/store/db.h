#pragma once
// A small SQL connection interface over SQLite and PostgreSQL, so that the
// alert store is written once. Parameters are always bound, never spliced.
// Its statements throw DbError; the store and the schema hand a fault on as
// an Outcome, so that nothing above them sees an exception.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korva-dispatch/base/outcome.h"

namespace dispatch {

struct Blob {
  std::string bytes;
};
using Value = std::variant<std::monostate, int64_t, std::string, Blob>;
using Row = std::vector<std::optional<std::string>>;
using Rows = std::vector<Row>;

enum class Dialect { sqlite, postgres };

class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Db {
 public:
  virtual ~Db() = default;
  // Runs one statement with `?` placeholders; returns its rows (bytea/blob
  // columns as raw bytes). Throws DbError.
  virtual Rows query(std::string_view sql, const std::vector<Value>& params = {}) = 0;
  // Rows changed by the last INSERT/UPDATE/DELETE run through query().
  [[nodiscard]] virtual int64_t changes() const = 0;
  // A write transaction: SQLite takes its write lock at once, so that two
  // workers on one host never upgrade a read lock into a deadlock.
  virtual void begin() = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;
  [[nodiscard]] virtual Dialect dialect() const = 0;
};

// Rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(Db& db) : db_(db) { db_.begin(); }
  ~Transaction() {
    if (!done_) try {
        db_.rollback();
      } catch (...) {
      }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    db_.commit();
    done_ = true;
  }

 private:
  Db& db_;
  bool done_ = false;
};

// "sqlite:PATH" or a PostgreSQL URI ("postgresql://..." or "postgres://...").
// A failure when the URL is neither or the connection fails. Without
// `create` a missing SQLite file is a failure; a new one is made 0600 (it
// holds phone numbers).
[[nodiscard]] Outcome<std::unique_ptr<Db>> open_db(const std::string& url, bool create = true);
[[nodiscard]] Outcome<std::unique_ptr<Db>> open_sqlite(const std::string& path, bool create = true);

// `url` fit for a message: a password in it replaced by "***".
[[nodiscard]] std::string shown_url(const std::string& url);
[[nodiscard]] Outcome<std::unique_ptr<Db>> open_postgres(const std::string& uri);

int64_t as_int(const std::optional<std::string>& cell);

}  // namespace dispatch
