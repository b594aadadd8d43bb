#pragma once
// The hash by which the stand-in KORVA logs the message it was given, and the
// tests compare it: one definition for both sides.
#include <cstdint>
#include <cstdio>
#include <string>

inline std::string fnv1a(const std::string& bytes) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ULL;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}
