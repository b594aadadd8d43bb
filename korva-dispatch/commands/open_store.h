#pragma once
// The database a command works on.
#include <memory>
#include <string>

#include "korva-dispatch/base/outcome.h"
#include "korva-dispatch/commands/options.h"
#include "korva-dispatch/store/db.h"

namespace dispatch {

inline constexpr const char* kDefaultDb = "sqlite:korva-dispatch.db";

// An existing database, its tables brought up to date: a mistyped --db or
// another working directory must not make a new, empty one that no worker
// reads.
[[nodiscard]] Outcome<std::unique_ptr<Db>> open_store(const std::string& url);
// The one --db names, else the default.
[[nodiscard]] Outcome<std::unique_ptr<Db>> open_store(const ParsedArgs& args);

}  // namespace dispatch
