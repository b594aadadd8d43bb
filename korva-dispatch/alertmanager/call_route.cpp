/*
 * Chooses where a notification goes: a list named in the path, numbers given by ?calls=, the first
 * route matching the group, or the default list. The result holds either a list, a heartbeat name,
 * or a refusal status with its reason.
 */
#include "korva-dispatch/alertmanager/call_route.h"

namespace dispatch {
namespace {

// 404 when the URL names an unknown list; 422 when a route or the default names one, or nothing
// matches.
constexpr int kNotFound = 404;
constexpr int kNoList = 422;

// A route with no receiver and no labels matches every group; otherwise each label must be a
// common label of exactly that value.
bool matches(const Route& route, const GroupNotice& notice) {
  if (route.receiver && *route.receiver != notice.receiver) return false;
  for (const auto& [name, value] : route.labels) {
    const auto it = notice.common_labels.find(name);
    if (it == notice.common_labels.end() || it->second != value) return false;
  }
  return true;
}

RouteTarget to_list(const Routing& routing, const std::string& name, int refused_with) {
  RouteTarget target;
  if (const auto it = routing.lists.find(name); it != routing.lists.end()) {
    target.list = it->second;
    // The name is set from the table key, so the caller can report which list was chosen.
    target.list->name = name;
  } else {
    target.refused = refused_with;
    target.why = "no call list '" + name + "' is configured";
  }
  return target;
}

// Example: "a,,b" gives "a", "" and "b"; "" gives one empty number.
std::vector<std::string> split_numbers(const std::string& calls) {
  std::vector<std::string> numbers;
  for (size_t at = 0;;) {
    const auto comma = calls.find(',', at);
    numbers.push_back(calls.substr(at, comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return numbers;
}

}  // namespace

RouteTarget pick_route(const Routing& routing, const std::optional<std::string>& path_list,
                       const std::optional<std::string>& calls, const GroupNotice& notice) {
  // A list in the path wins over ?calls= and over the routes.
  if (path_list) return to_list(routing, *path_list, kNotFound);
  if (calls) {
    // A list without a name: the numbers came with the request.
    RouteTarget target;
    target.list = CallList{};
    target.list->numbers = split_numbers(*calls);
    return target;
  }
  // Routes are tried in order and the first match decides; a matching route with neither heartbeat
  // nor list is passed over.
  for (const Route& route : routing.routes) {
    if (!matches(route, notice)) continue;
    if (route.heartbeat) {
      RouteTarget target;
      target.heartbeat = route.heartbeat;
      return target;
    }
    if (route.list) return to_list(routing, *route.list, kNoList);
  }
  if (routing.default_list) return to_list(routing, *routing.default_list, kNoList);
  RouteTarget none;
  none.refused = kNoList;
  none.why = "no call list matches receiver '" + notice.receiver +
             "' and these labels: name one in the URL (/alertmanager/LIST), give ?calls=, or"
             " configure a route or a default list";
  return none;
}

}  // namespace dispatch
