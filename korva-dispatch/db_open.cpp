/*
 * Picks a database backend from the URL's scheme, and turns optional text cells from query rows
 * into integers.
 */
#include "korva-dispatch/db.h"

namespace dispatch {

Outcome<std::unique_ptr<Db>> open_db(const std::string& url) {
  // rfind at position 0 is a prefix test. "sqlite:" is seven characters, so "sqlite:/var/d.db"
  // opens "/var/d.db"; a postgres URL is passed on whole.
  if (url.rfind("sqlite:", 0) == 0) {
    const std::string path = url.substr(7);
    if (path.empty()) return Failure{"sqlite: needs a file path"};
    return open_sqlite(path);
  }
  if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0)
    return open_postgres(url);
  return Failure{"unknown database URL '" + url + "' (expected sqlite:PATH or postgresql://...)"};
}

// A null or empty cell counts as 0; any other text goes to stoll, which throws on text that is not
// a number.
int64_t as_int(const std::optional<std::string>& cell) {
  if (!cell || cell->empty()) return 0;
  return std::stoll(*cell);
}

}  // namespace dispatch
