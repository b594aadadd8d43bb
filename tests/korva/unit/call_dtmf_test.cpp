// Key collection against the per-key time limit, on the fake modem and virtual time.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "korva/call/dtmf_entry.h"
#include "korva/call/playback.h"
#include "tests/support/fake_modem.h"
#include "tests/support/flow_helpers.h"

using namespace korva;

namespace {

std::string digits(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>('0' + i % 10));
  return out;
}

constexpr int64_t kAtOnce = -1;

TEST(CallDtmf, CollectsKeys) {
  // clang-format off
  struct Case {
    const char* name;
    std::string start;  // what the caller left in the entry
    bool no_star;
    std::vector<std::pair<int64_t, std::string>> sends;  // {ms from the start, bytes}
    std::string entry;
    bool confirmed, timed_out, hangup;
    // A time-out must come more than 20 whole seconds after this moment (the
    // last key that restarted the limit) and within 23 s of it; kAtOnce: the
    // entry ends as the last byte arrives.
    int64_t limit_from_ms;
  } cases[] = {
      {"12*", "", false, {{1000, keys("12*")}}, "12*", 1, 0, 0, kAtOnce},
      {"hash wipes the digits", "", false, {{1000, keys("1#3*")}}, "3*", 1, 0, 0, kAtOnce},
      {"hash alone", "", false, {{1000, keys("#")}}, "#", 0, 0, 0, kAtOnce},
      {"hash on a wiped entry", "", false, {{1000, keys("1##")}}, "#", 0, 0, 0, kAtOnce},
      {"goes on from playback's digit", "5", false, {{1000, keys("6*")}}, "56*", 1, 0, 0, kAtOnce},
      {"bytes outside DLE are ignored", "", false, {{1000, "\r\nOK\r\n" + keys("7*")}}, "7*", 1, 0,
       0, kAtOnce},
      {"every digit restarts the limit", "", false,
       {{15000, keys("1")}, {30000, keys("2")}, {45000, keys("*")}}, "12*", 1, 0, 0, kAtOnce},
      {"no key", "", false, {}, "", 0, 1, 0, 0},
      {"digit then silence", "", false, {{5000, keys("4")}}, "4", 0, 1, 0, 5000},
      {"wiping hash restarts the limit", "", false, {{1000, keys("1")}, {15000, keys("#")}}, "", 0,
       1, 0, 15000},
      {"unknown code does not restart the limit", "", false,
       {{1000, keys("1")}, {15000, keys("X")}}, "1", 0, 1, 0, 1000},
      {"DLE whose code comes too late", "", false,
       {{1000, keys("1")}, {5000, "\x10"}, {100000, "*"}}, "1", 0, 1, 0, 1000},
      {"disconnect after digits", "", false, {{1000, keys("12b")}}, "12", 0, 1, 1, kAtOnce},
      {"disconnect alone", "", false, {{1000, keys("d")}}, "", 0, 1, 1, kAtOnce},
      {"no_star closes one digit", "", true, {{1000, keys("89")}}, "8*", 1, 0, 0, kAtOnce},
      {"no_star closes playback's digit", "5", true, {}, "5*", 1, 0, 0, kAtOnce},
      {"no_star star first", "", true, {{1000, keys("*")}}, "*", 1, 0, 0, kAtOnce},
      {"no_star hash first", "", true, {{1000, keys("#")}}, "#", 0, 0, 0, kAtOnce},
      // The entry keeps 198 digits, so that the closing star still fits.
      {"250 digits then star", "", false, {{1000, keys(digits(250) + "*")}}, digits(198) + "*",
       1, 0, 0, kAtOnce},
      // Dropped digits still count as keys for the limit.
      {"digits past the room then silence", "", false,
       {{1000, keys(digits(198))}, {15000, keys("9")}}, digits(198), 0, 1, 0, 15000},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Rig rig;
    rig.ready("+");
    rig.clock.now_ms = 1'000'700;  // inside a second: the limit counts whole seconds
    const int64_t start = rig.clock.now_ms;
    RunContext& ctx = rig.ctx;
    ctx.cfg.no_star = c.no_star;
    ctx.call.dtmf_entry = c.start;
    ctx.call.entry_timeout_s = 20;
    int64_t last_byte = start;
    for (const auto& [at, bytes] : c.sends) {
      rig.modem.send_later(at, bytes);
      last_byte = start + at;
    }
    const KeyWait result = collect_dtmf(ctx);
    EXPECT_EQ(ctx.call.dtmf_entry, c.entry);
    EXPECT_EQ(ctx.call.entry_confirmed, c.confirmed);
    // A hang-up ends the collection like a time-out, and says so.
    EXPECT_EQ(result != KeyWait::entry, c.timed_out);
    EXPECT_EQ(result == KeyWait::hung_up, c.hangup);
    EXPECT_EQ(ctx.link.hangup_detected, c.hangup);
    if (c.limit_from_ms == kAtOnce) {
      EXPECT_EQ(rig.clock.now_ms, last_byte);
    } else {
      const int64_t from = start + c.limit_from_ms;
      EXPECT_GT(rig.clock.now_s(), from / 1000 + 20);
      EXPECT_LE(rig.clock.now_ms - from, 23000);
    }
  }
}

}  // namespace
