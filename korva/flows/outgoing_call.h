#pragma once
#include <string>

namespace korva {

struct RunContext;

// The playing run from the voice line set-up to its end; returns the marker.
std::string outgoing_call(RunContext& ctx, const std::string& number);
// The dial text: control bytes dropped, so that it stays one command line.
std::string dial_text(const std::string& modifier, const std::string& number);

}  // namespace korva
