#pragma once
// One notification of Alertmanager's webhook (version 4): one group, its
// common labels and annotations, and how many of its alerts fire.
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "korva-dispatch/base/outcome.h"

namespace dispatch {

// An alert of the batch that could not be read; the others still count.
struct SkippedAlert {
  size_t index = 0;
  std::string error;
};

struct GroupNotice {
  std::string group_key;
  std::string receiver;
  bool firing = false;  // else the whole group resolved
  std::map<std::string, std::string> common_labels;
  std::map<std::string, std::string> common_annotations;
  int64_t firing_count = 0;
  std::vector<SkippedAlert> skipped;
};

// A failure (the body as a whole is not a notification: no groupKey, no
// status, no list of alerts) for a 400; a malformed alert inside it is
// skipped and listed.
[[nodiscard]] Outcome<GroupNotice> read_notice(const nlohmann::json& body);

}  // namespace dispatch
