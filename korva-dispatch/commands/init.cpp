/*
 * Opens the database named by --db, or the default, and brings its tables up to date with migrate.
 * It refuses any positional argument.
 */
#include "korva-dispatch/commands/init.h"

#include "korva-dispatch/commands/command_exit.h"
#include "korva-dispatch/commands/open_store.h"
#include "korva-dispatch/store/db.h"
#include "korva-dispatch/store/schema.h"

namespace dispatch {

int init_command(const ParsedArgs& args) {
  if (!args.positional.empty())
    return usage_error("unexpected argument '" + args.positional[0] + "'", "init");
  // Calls open_db directly rather than open_store, because open_store refuses a database that has
  // no schema_version table, and init must be able to work on a new one.
  auto db = open_db(args.last("db").value_or(kDefaultDb));
  if (!db) return failure(db.error());
  if (const auto migrated = migrate(**db); !migrated) return failure(migrated.error());
  return kOk;
}

}  // namespace dispatch
