#pragma once
// What a new alert must satisfy, whether it came from the command line or
// over HTTP: checked before anything is stored.
#include <string>

#include "korva-dispatch/alert/alert.h"
#include "korva-dispatch/base/outcome.h"

namespace dispatch {

// A failure when the alert cannot be stored as it is.
[[nodiscard]] Outcome<void> check_alert(const NewAlert& alert);
[[nodiscard]] bool valid_number(const std::string& number);

}  // namespace dispatch
