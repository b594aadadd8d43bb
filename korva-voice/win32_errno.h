#pragma once

namespace kv {

// The C library's error number for a Windows error code, so that messages
// name a failure in the words they use on Linux.
[[nodiscard]] int errno_of_win32(unsigned long error);

}  // namespace kv
