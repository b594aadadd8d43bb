/*
 * Opens a database that must already hold korva-dispatch tables and then migrates it. The
 * ParsedArgs overload takes the URL from the last --db, or kDefaultDb when none is given.
 */
#include "korva-dispatch/commands/open_store.h"

#include "korva-dispatch/store/schema.h"

namespace dispatch {

Outcome<std::unique_ptr<Db>> open_store(const std::string& url) {
  auto db = open_db(url, false);
  if (!db) return db;
  // Any failure of this query, such as a missing table, is taken to mean the URL names no
  // korva-dispatch database.
  const auto present = outcome_of([&] { (*db)->query("SELECT COUNT(*) FROM schema_version"); });
  if (!present)
    return Failure{
        shown_url(url) +
        " holds no korva-dispatch database ('korva-dispatch init' or 'serve' creates one)"};
  // The migration runs only after the check, so an unrelated or empty database is never given
  // tables here.
  if (auto migrated = migrate(**db); !migrated) return migrated.failure();
  return db;
}

Outcome<std::unique_ptr<Db>> open_store(const ParsedArgs& args) {
  return open_store(args.last("db").value_or(kDefaultDb));
}

}  // namespace dispatch
