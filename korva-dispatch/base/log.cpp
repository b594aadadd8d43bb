#include "korva-dispatch/base/log.h"

#include <iostream>

namespace dispatch {

// The newline is joined to the text before the single write, so each line goes out whole and is
// flushed at once.
void log_line(const std::string& text) { std::cout << (text + "\n") << std::flush; }

void log_problem(const std::string& text) { std::cerr << (text + "\n") << std::flush; }

}  // namespace dispatch
