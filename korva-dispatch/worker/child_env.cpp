/*
 * Builds a child's environment only from named variables the worker itself has, with PATH always
 * first.
 */
#include "korva-dispatch/worker/child_env.h"

#include <cstdlib>

namespace dispatch {

std::vector<std::string> child_environment(const ModemConf& modem) {
  std::vector<std::string> env;
  const char* path = std::getenv("PATH");
  env.push_back(std::string("PATH=") + (path ? path : "/usr/local/bin:/usr/bin:/bin"));
  std::vector<std::string> names = {"LANG", "TZ"};
  names.insert(names.end(), modem.environment.begin(), modem.environment.end());
  // PATH was set above; a name listed twice is added twice, an unset one not at all.
  for (const std::string& name : names)
    if (name != "PATH")
      if (const char* value = std::getenv(name.c_str())) env.push_back(name + "=" + value);
  return env;
}

}  // namespace dispatch
