#pragma once
// Which call list (or heartbeat) an Alertmanager notification goes to.
#include <optional>
#include <string>

#include "korva-dispatch/alertmanager/alertmanager_notice.h"
#include "korva-dispatch/config/call_list.h"

namespace dispatch {

struct RouteTarget {
  std::optional<CallList> list;          // the list to call
  std::optional<std::string> heartbeat;  // or the heartbeat to beat
  // Neither: the HTTP status that refuses the request, and why.
  int refused = 0;
  std::string why;
};

// The list named in the path wins (an unknown one is refused with 404);
// then the numbers of `calls` (the request's ?calls=, as a list of its own
// with the default rounds and gap); then the first route whose receiver and
// labels match the notification; then the default list. None of these: 422,
// since the same request can never succeed until the configuration changes.
[[nodiscard]] RouteTarget pick_route(const Routing& routing,
                                     const std::optional<std::string>& path_list,
                                     const std::optional<std::string>& calls,
                                     const GroupNotice& notice);

}  // namespace dispatch
