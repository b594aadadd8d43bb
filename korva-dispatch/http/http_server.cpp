#include "korva-dispatch/http/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "korva-dispatch/base/steady_time.h"

namespace dispatch {
namespace {

// Set on the accept thread while a connection over the limit is refused.
thread_local bool over_capacity = false;

// `t` in steady_ms().
int ms_until(int64_t t) {
  const int64_t ms = t - steady_ms();
  return ms <= 0 ? 0 : static_cast<int>(std::min<int64_t>(ms, 60000));
}

std::string address_text(const sockaddr_storage& sa) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (sa.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(sa).sin_addr, text, sizeof text);
  else if (sa.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(sa).sin6_addr, text, sizeof text);
  return text;
}

int port_of(const sockaddr_storage& sa) {
  if (sa.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(sa).sin_port);
  if (sa.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(sa).sin6_port);
  return -1;
}

void peer_of(int fd, bool local, std::string& ip, int& port) {
  sockaddr_storage sa{};
  socklen_t size = sizeof sa;
  const int r = local ? getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &size)
                      : getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &size);
  ip = r == 0 ? address_text(sa) : "?";
  port = r == 0 ? port_of(sa) : -1;
}

const char* status_text(int status) {
  switch (status) {
    case 408:
      return "Request Timeout";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Error";
  }
}

// One request's socket: every read waits at most until the request's
// deadline, and the header bytes and lines are counted as they pass.
class GatedStream final : public httplib::Stream {
 public:
  GatedStream(int fd, const HttpLimits& limits)
      : fd_(fd),
        limits_(limits),
        deadline_(steady_ms() + limits.timeout_s * 1000) {}

  bool is_readable() const override { return wait(POLLIN, deadline_); }
  bool is_writable() const override {
    return wait(POLLOUT, steady_ms() + limits_.timeout_s * 1000);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (refusal_ != 0) return -1;
    if (at_ == buffered_) {
      if (!wait(POLLIN, deadline_)) {
        refusal_ = 408;
        return -1;
      }
      const ssize_t n = recv(fd_, buffer_, sizeof buffer_, 0);
      if (n <= 0) return n;
      at_ = 0;
      buffered_ = static_cast<size_t>(n);
    }
    const size_t n = std::min(size, buffered_ - at_);
    if (!headers_done_ && !count_header_bytes(buffer_ + at_, n)) return -1;
    std::memcpy(ptr, buffer_ + at_, n);
    at_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    const ssize_t n = send(fd_, ptr, size, MSG_NOSIGNAL);
    if (n > 0) wrote_ = true;
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    peer_of(fd_, false, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    peer_of(fd_, true, ip, port);
  }
  socket_t socket() const override { return fd_; }

  // 408 or 431 when the request broke a limit while it was read, else 0.
  int refusal() const { return refusal_; }
  std::string refusal_reason() const {
    if (refusal_ == 408)
      return "the request did not arrive within " + std::to_string(limits_.timeout_s) + " s";
    return "the request line and headers exceed " + std::to_string(limits_.max_header_bytes) +
           " bytes or " + std::to_string(limits_.max_headers) + " headers";
  }
  bool wrote() const { return wrote_; }

 private:
  bool wait(short events, int64_t until) const {
    pollfd p{fd_, events, 0};
    for (;;) {
      const int r = poll(&p, 1, ms_until(until));
      if (r > 0) return true;
      if (r == 0 || errno != EINTR) return false;
    }
  }

  // Until the blank line that ends the headers; false when over the budget.
  bool count_header_bytes(const char* p, size_t n) {
    for (size_t i = 0; i < n && !headers_done_; ++i) {
      tail_ = (tail_ << 8) | static_cast<unsigned char>(p[i]);
      ++header_bytes_;
      if ((tail_ & 0xffff) == 0x0d0a) ++header_lines_;
      if (tail_ == 0x0d0a0d0a) headers_done_ = true;
    }
    // The request line and the blank line are not headers.
    if (header_bytes_ > limits_.max_header_bytes || header_lines_ > limits_.max_headers + 2) {
      refusal_ = 431;
      return false;
    }
    return true;
  }

  int fd_;
  const HttpLimits& limits_;
  int64_t deadline_;  // steady_ms()
  char buffer_[4096];
  size_t at_ = 0, buffered_ = 0;
  bool headers_done_ = false;
  uint32_t tail_ = 0;
  size_t header_bytes_ = 0, header_lines_ = 0;
  int refusal_ = 0;
  bool wrote_ = false;
};

thread_local GatedStream* current_stream = nullptr;

// Up to `threads` requests at once; beyond `max_connections` held at once,
// a connection is refused on the accept thread without waiting for a thread.
class BoundedQueue final : public httplib::TaskQueue {
 public:
  BoundedQueue(size_t threads, size_t max_connections, std::atomic<size_t>& connections)
      : pool_(threads), max_(max_connections), connections_(connections) {}

  void enqueue(std::function<void()> fn) override {
    if (connections_.load() >= max_) {
      over_capacity = true;
      fn();
      over_capacity = false;
      return;
    }
    ++connections_;
    pool_.enqueue([this, fn = std::move(fn)] {
      fn();
      --connections_;
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  size_t max_;
  std::atomic<size_t>& connections_;
};

}  // namespace

std::string error_body(const std::string& why) {
  return nlohmann::json{{"error", why}}.dump() + "\n";
}

GatedServer::GatedServer(const HttpLimits& limits, Log log)
    : limits_(limits), log_(std::move(log)) {
  new_task_queue = [this] {
    return new BoundedQueue(limits_.threads, limits_.max_connections, connections_);
  };
  set_payload_max_length(limits_.max_body);
  // SO_REUSEADDR only: a port in TIME_WAIT may be taken again, one another
  // process listens on may not (SO_REUSEPORT would share it silently).
  set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    fcntl(sock, F_SETFD, FD_CLOEXEC);
  });
  set_error_handler(HandlerWithResponse([this](const httplib::Request&, httplib::Response& res) {
    if (current_stream && current_stream->refusal() != 0) {
      res.status = current_stream->refusal();
      res.set_content(error_body(current_stream->refusal_reason()), "application/json");
    } else if (res.body.empty()) {
      std::string why = "bad request";
      if (res.status == 413)
        why = "the body exceeds " + std::to_string(limits_.max_body) + " bytes";
      else if (res.status == 404)
        why = "no such resource";
      else if (res.status == 414)
        why = "the request target is too long";
      res.set_content(error_body(why), "application/json");
    }
    return httplib::Server::HandlerResponse::Handled;
  }));
}

Outcome<void> GatedServer::bind(const std::string& host, int port) {
  errno = 0;
  if (bind_to_port(host, port)) return {};
  const int err = errno;
  std::string why = "cannot listen on " + host + ":" + std::to_string(port);
  if (err == EADDRINUSE)
    why += ": the port is in use (is another korva-dispatch serving it?)";
  else if (err != 0)
    why += std::string(": ") + std::strerror(err);
  return Failure{why};
}

void GatedServer::stop_all() {
  stop();
  std::lock_guard lock(open_mutex_);
  for (const int fd : open_) shutdown(fd, SHUT_RDWR);
}

bool GatedServer::process_and_close_socket(socket_t sock) {
  // Before anything else: the worker may start KORVA at any moment.
  fcntl(sock, F_SETFD, FD_CLOEXEC);
  if (over_capacity) {
    refuse(sock, 429,
           "too many connections (at most " + std::to_string(limits_.max_connections) + ")");
    return true;
  }
  {
    std::lock_guard lock(open_mutex_);
    open_.insert(sock);
  }
  GatedStream stream(sock, limits_);
  current_stream = &stream;
  bool closed = false;
  // One request per connection: each is read against a deadline of its own.
  const bool ok = process_request(stream, true, closed, nullptr);
  current_stream = nullptr;
  {
    std::lock_guard lock(open_mutex_);
    open_.erase(sock);
  }
  if (stream.refusal() != 0 && !stream.wrote()) {
    refuse(sock, stream.refusal(), stream.refusal_reason());
    return ok;
  }
  close_after_answer(sock);
  return ok;
}

// What the client sent and we did not read (a refused body, headers past the
// limit) is read and dropped briefly before closing: closing with unread bytes
// sends a reset, and the client would lose the answer it was about to read.
void GatedServer::close_after_answer(int fd) {
  shutdown(fd, SHUT_WR);
  const int64_t until = steady_ms() + 200;
  char drain[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, ms_until(until)) > 0 && recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
  }
  close(fd);
}

// Answers and closes without reading the request.
void GatedServer::refuse(int fd, int status, const std::string& why) {
  const std::string body = error_body(why);
  const std::string reply =
      "HTTP/1.1 " + std::to_string(status) + " " + status_text(status) +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  [[maybe_unused]] const auto sent =
      send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  std::string ip;
  int port = 0;
  peer_of(fd, false, ip, port);
  log_(ip + ":" + std::to_string(port) + " - - " + std::to_string(status));
  close_after_answer(fd);
}

}  // namespace dispatch
