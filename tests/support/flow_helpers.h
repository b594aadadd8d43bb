#pragma once
// Small helpers shared by the in-process flow tests.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace {

// The DLE events of the far end's keys.
[[maybe_unused]] std::string keys(const std::string& codes) {
  std::string out;
  for (char c : codes) out += std::string("\x10") + c;
  return out;
}

[[maybe_unused]] size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Runs `body` on a thread of its own and waits at most `limit`: a loop that
// never ends cannot be stopped from outside, so the test program ends then.
[[maybe_unused]] void within(std::chrono::seconds limit, const std::function<void()>& body) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread worker([&] {
    body();
    done.set_value();
  });
  if (finished.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "the run did not end within %lld s\n",
                 static_cast<long long>(limit.count()));
    std::_Exit(1);
  }
  worker.join();
}

}  // namespace
