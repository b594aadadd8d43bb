#pragma once
// How much one alert may ask for, whoever submits it: the command line and
// HTTP refuse the same alerts, before anything is stored.
#include <cstddef>
#include <cstdint>

#include "korva-dispatch/alert/alert.h"
#include "korva-dispatch/base/outcome.h"

namespace dispatch {

// KORVA's voice buffer: a message file, with the DLE ETX that loading adds
// when the file does not end in ETX, must fit.
constexpr size_t kKorvaMessageCapacity = 500000;

// Alerts not yet ended (queued or calling) at once; a new one beyond is
// refused, so that a runaway sender cannot queue calls without end.
constexpr int64_t kDefaultMaxLiveAlerts = 100;

struct AlertLimits {
  size_t max_numbers = 10;  // an on-call list, not a mailing list
  int64_t max_rounds = 20;  // with the default gap, over an hour of calling
  size_t max_say = 1000;    // bytes of text; about a minute of speech
};

// A failure naming the field and the limit when the alert asks for more.
[[nodiscard]] Outcome<void> check_limits(const NewAlert& alert, const AlertLimits& limits);

// Whether KORVA can hold the message file `bytes` whole.
[[nodiscard]] bool message_fits(const std::string& bytes);

// Printable UTF-8 text: no control characters, no malformed sequences.
[[nodiscard]] bool printable_text(const std::string& text);

}  // namespace dispatch
