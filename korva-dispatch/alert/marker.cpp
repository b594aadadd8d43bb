/*
 * Reads the result marker a KORVA run leaves in its exchange file and tells whether that marker
 * closes an entry with star. The first function checks only shape and alphabet; the second then
 * requires every inner character to be a key.
 */
#include "korva-dispatch/alert/marker.h"

namespace dispatch {
namespace {

// Longer than any entry KORVA collects; a longer file is a message.
constexpr size_t kMaxMarker = 64;

bool is_key(char c) {
  return (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D');
}

}  // namespace

std::optional<std::string> marker_from_exchange(const std::string& bytes) {
  // The line feed must be the last byte, and inner characters may be keys or b, E, G: "$12*$\n"
  // passes, while "$x$\n" does not.
  if (bytes.size() < 3 || bytes.size() > kMaxMarker || bytes.back() != '\n') return std::nullopt;
  const std::string marker = bytes.substr(0, bytes.size() - 1);
  if (marker.size() < 2 || marker.front() != '$' || marker.back() != '$') return std::nullopt;
  for (size_t i = 1; i + 1 < marker.size(); ++i)
    if (!is_key(marker[i]) && marker[i] != 'b' && marker[i] != 'E' && marker[i] != 'G')
      return std::nullopt;
  return marker;
}

bool marker_acknowledges(const std::string& marker) {
  if (marker.size() < 3 || marker.front() != '$' || marker.back() != '$') return false;
  const std::string entry = marker.substr(1, marker.size() - 2);
  for (char c : entry)
    if (!is_key(c)) return false;
  // Entry has at least one character here, so back() is defined: "$12*$" acknowledges, "$A$" and
  // "$b$" do not.
  return entry.back() == '*';
}

}  // namespace dispatch
