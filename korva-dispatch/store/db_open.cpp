#include <algorithm>

#include "korva-dispatch/store/db.h"

namespace dispatch {

Outcome<std::unique_ptr<Db>> open_db(const std::string& url, bool create) {
  if (url.rfind("sqlite:", 0) == 0) {
    const std::string path = url.substr(7);
    if (path.empty()) return Failure{"sqlite: needs a file path"};
    return open_sqlite(path, create);
  }
  if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0)
    return open_postgres(url);
  return Failure{"unknown database URL '" + shown_url(url) +
                 "' (expected sqlite:PATH or postgresql://...)"};
}

std::string shown_url(const std::string& url) {
  // scheme://user:password@host... and key=value forms alike
  std::string shown = url;
  const auto scheme = shown.find("://");
  if (scheme != std::string::npos) {
    const auto at = shown.find('@', scheme + 3);
    const auto colon = shown.find(':', scheme + 3);
    if (at != std::string::npos && colon != std::string::npos && colon < at)
      shown.replace(colon + 1, at - colon - 1, "***");
  }
  for (size_t at = shown.find("password="); at != std::string::npos;
       at = shown.find("password=", at + 1)) {
    const size_t start = at + 9;
    const size_t end = std::min(shown.find_first_of("& ", start), shown.size());
    shown.replace(start, end - start, "***");
  }
  return shown;
}

int64_t as_int(const std::optional<std::string>& cell) {
  if (!cell || cell->empty()) return 0;
  return std::stoll(*cell);
}

}  // namespace dispatch
