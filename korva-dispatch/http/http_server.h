#pragma once
// cpp-httplib's server with the limits it lacks: each connection gets one
// request, read against one deadline and a header budget; connections past
// the limit are answered 429 without taking a thread; the listening socket
// is not shared with another process (no SO_REUSEPORT) and no socket is
// inherited by the programs the worker starts.
#include <httplib.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "korva-dispatch/base/outcome.h"
#include "korva-dispatch/http/http_limits.h"

namespace dispatch {

class GatedServer : public httplib::Server {
 public:
  using Log = std::function<void(const std::string&)>;
  GatedServer(const HttpLimits& limits, Log log);

  [[nodiscard]] Outcome<void> bind(const std::string& host, int port);
  // Ends the accept loop and every open connection; returns when the
  // threads are done.
  void stop_all();

 private:
  bool process_and_close_socket(socket_t sock) override;
  void refuse(int fd, int status, const std::string& why);
  static void close_after_answer(int fd);

  HttpLimits limits_;
  Log log_;
  std::atomic<size_t> connections_{0};
  std::mutex open_mutex_;
  std::set<int> open_;
};

// The JSON body of an error answer: {"error": WHY}.
[[nodiscard]] std::string error_body(const std::string& why);

}  // namespace dispatch
