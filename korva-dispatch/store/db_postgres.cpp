#include <libpq-fe.h>

#include "korva-dispatch/store/db.h"

namespace dispatch {
namespace {

constexpr Oid kByteaOid = 17;

// "?" placeholders become "$1", "$2", ...; the statements of this program
// hold no question mark inside a literal.
std::string numbered(std::string_view sql) {
  std::string out;
  int n = 0;
  for (char c : sql) {
    if (c == '?')
      out += "$" + std::to_string(++n);
    else
      out += c;
  }
  return out;
}

class PostgresDb final : public Db {
 public:
  explicit PostgresDb(const std::string& uri) : conn_(connect(uri)) {
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      const std::string why = conn_ ? PQerrorMessage(conn_) : "out of memory";
      PQfinish(conn_);
      throw DbError("cannot connect to PostgreSQL: " + why);
    }
    query("SET client_min_messages = warning", {});
  }
  ~PostgresDb() override { PQfinish(conn_); }

  Rows query(std::string_view sql, const std::vector<Value>& params) override {
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size(), nullptr);
    std::vector<int> lengths(params.size(), 0), formats(params.size(), 0);
    for (size_t i = 0; i < params.size(); ++i) {
      const Value& v = params[i];
      if (auto p = std::get_if<int64_t>(&v)) texts[i] = std::to_string(*p);
      if (auto p = std::get_if<std::string>(&v)) texts[i] = *p;
      if (auto p = std::get_if<Blob>(&v)) {
        texts[i] = p->bytes;
        formats[i] = 1;  // binary: the bytes as they are
      }
      if (!std::holds_alternative<std::monostate>(v)) {
        values[i] = texts[i].data();
        lengths[i] = static_cast<int>(texts[i].size());
      }
    }
    // A server restarted or a network gone for a while: connect again
    // rather than fail every statement from then on.
    if (PQstatus(conn_) == CONNECTION_BAD) {
      // A transaction does not survive its connection: its COMMIT on a new
      // one would "succeed" with nothing done.
      if (in_transaction_) throw DbError("PostgreSQL: the connection was lost in a transaction");
      PQreset(conn_);
    }
    const std::string text = numbered(sql);
    const auto run = [&] {
      return PQexecParams(conn_, text.c_str(), static_cast<int>(params.size()), nullptr,
                          values.data(), lengths.data(), formats.data(), 0);
    };
    std::unique_ptr<PGresult, void (*)(PGresult*)> guard(run(), PQclear);
    // A statement on its own that found the connection broken is sent once
    // more on a new one; inside a transaction the transaction is lost and
    // the caller starts it again.
    if (PQstatus(conn_) == CONNECTION_BAD && !in_transaction_) {
      PQreset(conn_);
      if (PQstatus(conn_) == CONNECTION_OK) guard.reset(run());
    }
    PGresult* res = guard.get();
    const auto status = PQresultStatus(res);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
      throw DbError(std::string("PostgreSQL: ") + PQerrorMessage(conn_));
    const char* affected = PQcmdTuples(res);
    changes_ = (affected && *affected) ? std::stoll(affected) : 0;
    Rows rows;
    const int n_rows = PQntuples(res), n_cols = PQnfields(res);
    for (int r = 0; r < n_rows; ++r) {
      Row row;
      for (int c = 0; c < n_cols; ++c) {
        if (PQgetisnull(res, r, c)) {
          row.emplace_back(std::nullopt);
          continue;
        }
        const char* cell = PQgetvalue(res, r, c);
        if (PQftype(res, c) == kByteaOid) {
          size_t size = 0;
          unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(cell), &size);
          if (!raw) throw DbError("PostgreSQL: cannot decode bytea");
          row.emplace_back(std::string(reinterpret_cast<char*>(raw), size));
          PQfreemem(raw);
        } else {
          row.emplace_back(std::string(cell, static_cast<size_t>(PQgetlength(res, r, c))));
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }
  int64_t changes() const override { return changes_; }
  void begin() override {
    query("BEGIN", {});
    in_transaction_ = true;
  }
  // Never sent again on a new connection: there it would "succeed" with
  // nothing to commit.
  void commit() override {
    struct Done {
      bool& flag;
      ~Done() { flag = false; }
    } done{in_transaction_};
    query("COMMIT", {});
  }
  void rollback() override {
    struct Done {
      bool& flag;
      ~Done() { flag = false; }
    } done{in_transaction_};
    query("ROLLBACK", {});
  }
  Dialect dialect() const override { return Dialect::postgres; }

 private:
  // Time-outs for connecting and for a peer gone silent, so that a lost
  // server fails a statement within seconds instead of freezing the
  // worker's loop; the URI's own settings win.
  static PGconn* connect(const std::string& uri) {
    const char* keys[] = {
        "connect_timeout",  "keepalives",       "keepalives_idle", "keepalives_interval",
        "keepalives_count", "tcp_user_timeout", "dbname",          nullptr};
    const char* values[] = {"5", "1", "10", "5", "3", "15000", uri.c_str(), nullptr};
    return PQconnectdbParams(keys, values, 1);
  }

  PGconn* conn_;
  int64_t changes_ = 0;
  bool in_transaction_ = false;
};

}  // namespace

Outcome<std::unique_ptr<Db>> open_postgres(const std::string& uri) {
  return outcome_of([&]() -> std::unique_ptr<Db> { return std::make_unique<PostgresDb>(uri); });
}

}  // namespace dispatch
