// The worker under a service manager: ready once it serves, watchdog beats
// while its loop turns, stopping when a stop begins, over the manager's
// datagram socket (a path, or a name in the abstract namespace).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "korva-dispatch/health/service_notify.h"
#include "tests/support/dispatch_site.h"

namespace {

using namespace dispatch_test;

// A datagram socket's address: a path, or "@NAME" in the abstract namespace.
struct UnixAddress {
  sockaddr_un addr{};
  socklen_t size = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

UnixAddress unix_address(const std::string& name) {
  UnixAddress a;
  a.addr.sun_family = AF_UNIX;
  std::memcpy(a.addr.sun_path, name.data(), name.size());
  a.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  if (name[0] == '@')
    a.addr.sun_path[0] = '\0';
  else
    a.size += 1;
  return a;
}

// A datagram socket bound to `name`, or -1.
int bound_datagram_socket(const std::string& name, int flags) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | flags, 0);
  const UnixAddress a = unix_address(name);
  if (fd >= 0 && bind(fd, a.get(), a.size) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// The service manager's end: a datagram socket the worker is told about. It
// is read all the time, as a manager does: the kernel keeps only a few
// datagrams for a socket, and a worker whose messages are refused drops them.
class Manager {
 public:
  // `name` is a path, or "@NAME" for the abstract namespace.
  explicit Manager(std::string name) : name_(std::move(name)) {
    fd_ = bound_datagram_socket(name_, 0);
    if (fd_ >= 0) reader_ = std::thread([this] { read_all(); });
  }
  ~Manager() {
    done_ = true;
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
    if (name_[0] == '/') unlink(name_.c_str());
  }
  bool bound() const { return fd_ >= 0; }
  std::string env() const { return "NOTIFY_SOCKET=" + name_; }

  // The next message, or "" when none came within `timeout_s`.
  std::string next(double timeout_s) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, std::chrono::duration<double>(timeout_s),
                           [&] { return !messages_.empty(); }))
      return "";
    std::string message = std::move(messages_.front());
    messages_.pop_front();
    return message;
  }
  // Messages until one holds `line` (returned last), at most `timeout_s`.
  std::vector<std::string> until(const std::string& line, double timeout_s) {
    std::vector<std::string> got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (std::chrono::steady_clock::now() < end) {
      got.push_back(next(0.2));
      if (got.back().empty())
        got.pop_back();
      else if (holds(got.back(), line))
        break;
    }
    return got;
  }
  static bool holds(const std::string& message, const std::string& line) {
    return ("\n" + message).find("\n" + line + "\n") != std::string::npos;
  }

 private:
  void read_all() {
    while (!done_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) continue;
      std::lock_guard lock(mutex_);
      messages_.emplace_back(buf, static_cast<size_t>(n));
      arrived_.notify_one();
    }
  }

  std::string name_;
  int fd_ = -1;
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::string> messages_;
  std::thread reader_;
};

size_t count_holding(const std::vector<std::string>& messages, const std::string& line) {
  return static_cast<size_t>(std::count_if(messages.begin(), messages.end(),
                                           [&](auto& m) { return Manager::holds(m, line); }));
}

bool accepts_connections(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

struct Case {
  const char* name;
  bool abstract;         // the socket in the abstract namespace
  bool watchdog_for_us;  // WATCHDOG_PID names the worker (or is unset)
};

class Notify : public ::testing::TestWithParam<Case> {};

// A call is running when the stop begins: the worker says it is stopping at
// once, and its loop keeps beating while it waits for the call to end.
TEST_P(Notify, ReadyWhenServingBeatsWhileAliveStoppingWhenAStopBegins) {
  const Case& c = GetParam();
  Site site;
  const std::string name =
      c.abstract ? "@korva-dispatch-test-" + std::to_string(getpid()) : site.dir().at("notify");
  Manager manager(name);
  ASSERT_TRUE(manager.bound()) << name;
  // Long enough to be still running after status runs on a loaded machine.
  site.script("111 $*$ 6000\n");
  const int port = free_tcp_port();
  const std::string watchdog_pid = c.watchdog_for_us ? "" : std::to_string(getpid());
  auto worker = site.serve({site.modem("COM1")}, {"--http", "127.0.0.1:" + std::to_string(port)},
                           {manager.env(), "WATCHDOG_USEC=300000", "WATCHDOG_PID=" + watchdog_pid});

  // Nothing before ready, and ready means the HTTP side already listens.
  const std::string ready = manager.next(30);
  ASSERT_TRUE(Manager::holds(ready, "READY=1")) << ready << worker->out();
  EXPECT_TRUE(accepts_connections(port));
  EXPECT_TRUE(Manager::holds(ready, "STATUS=serving 1 modem(s), HTTP on 127.0.0.1:" +
                                        std::to_string(port) + ", 0 call(s) running"))
      << ready;

  write_file(site.dir().at("msg"), "voice");
  const int64_t id = site.submit({"--call", "111", "--message", site.dir().at("msg")});
  ASSERT_TRUE(site.wait_state(id, "calling"));
  const std::string calling =
      "STATUS=serving 1 modem(s), HTTP on 127.0.0.1:" + std::to_string(port) +
      ", 1 call(s) running";
  const auto serving = manager.until(calling, 10);
  EXPECT_TRUE(!serving.empty() && Manager::holds(serving.back(), calling))
      << "no status " << calling;
  worker->signal(SIGTERM);
  const auto to_stop = manager.until("STOPPING=1", 10);
  ASSERT_TRUE(!to_stop.empty() && Manager::holds(to_stop.back(), "STOPPING=1"));
  EXPECT_TRUE(Manager::holds(to_stop.back(), "STATUS=stopping, waiting for 1 call(s)"))
      << to_stop.back();
  // The rest, until the worker has ended.
  std::vector<std::string> stopping;
  for (;;) {
    const std::string m = manager.next(0.5);
    if (!m.empty())
      stopping.push_back(m);
    else if (!worker->running())
      break;
  }
  const Finished f = worker->wait(30);
  EXPECT_EQ(f.exit_code, 0) << f.err;
  EXPECT_EQ(site.state(id), "acknowledged");

  const size_t beats = count_holding(serving, "WATCHDOG=1") + count_holding(to_stop, "WATCHDOG=1");
  if (c.watchdog_for_us) {
    // A beat every 150 ms; the call alone runs 6 s.
    EXPECT_GE(beats, 2u);
    EXPECT_GE(count_holding(stopping, "WATCHDOG=1"), 2u) << "no beat while waiting for the call";
  } else {
    EXPECT_EQ(beats + count_holding(stopping, "WATCHDOG=1"), 0u);
  }
  EXPECT_EQ(count_holding(serving, "READY=1") + count_holding(stopping, "READY=1"), 0u);
  EXPECT_EQ(count_holding(stopping, "STOPPING=1"), 0u) << "stopping said twice";
}

INSTANTIATE_TEST_SUITE_P(Sockets, Notify,
                         ::testing::Values(Case{"Path", false, true}, Case{"Abstract", true, true},
                                           Case{"WatchdogForAnotherProcess", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// KORVA and korva-voice must never speak for the worker: they do not see
// the manager's socket.
TEST(NotifyChildren, DoNotInheritTheManagersSocket) {
  Site site;
  Manager manager(site.dir().at("notify"));
  ASSERT_TRUE(manager.bound());
  const std::string seen = site.dir().at("seen-env");
  const std::string korva = site.dir().at("korva-env");
  write_file(korva, "#!/bin/sh\nenv > " + seen + "\n");
  chmod(korva.c_str(), 0755);
  write_file(site.dir().at("msg"), "voice");
  site.submit({"--call", "111", "--message", site.dir().at("msg"), "--rounds", "1"});
  const std::string modem = site.modem("COM1");
  auto worker = std::make_unique<Child>(
      dispatch_bin(),
      std::vector<std::string>{"serve", "--db", site.db(), "--modem", modem, "--korva", korva},
      site.dir().path(), std::vector<std::string>{manager.env(), "WATCHDOG_USEC=300000"});
  ASSERT_TRUE(Manager::holds(manager.next(30), "READY=1"));
  ASSERT_TRUE(wait_until([&] { return file_exists(seen); }, 30));
  worker->signal(SIGTERM);
  EXPECT_EQ(worker->wait(30).exit_code, 0);
  const std::string env = read_file(seen);
  EXPECT_NE(env.find("PATH="), std::string::npos) << env;
  for (const char* name : {"NOTIFY_SOCKET=", "WATCHDOG_USEC=", "WATCHDOG_PID="})
    EXPECT_EQ(env.find(name), std::string::npos) << name << " in " << env;
}

// A manager that does not read, whose queue can be filled until it refuses.
class FullManager {
 public:
  explicit FullManager(const std::string& path) : path_(path) {
    fd_ = bound_datagram_socket(path, SOCK_NONBLOCK);
  }
  ~FullManager() {
    if (filler_ >= 0) close(filler_);
    if (fd_ >= 0) close(fd_);
  }
  bool bound() const { return fd_ >= 0; }
  // Fills the queue from another sender; whether it came to refuse.
  bool fill() {
    if (filler_ < 0) filler_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const UnixAddress a = unix_address(path_);
    for (int queued = 0; queued < 1000; ++queued)
      if (sendto(filler_, "x", 1, 0, a.get(), a.size) != 1) return true;
    return false;
  }
  // Everything queued, the filler's bytes left out.
  std::vector<std::string> drain() {
    std::vector<std::string> read;
    char buf[256];
    for (ssize_t n; (n = recv(fd_, buf, sizeof buf, 0)) > 0;)
      if (std::string m(buf, static_cast<size_t>(n)); m != "x") read.push_back(m);
    return read;
  }

 private:
  std::string path_;
  int fd_ = -1;
  int filler_ = -1;
};

// What the manager refused because its queue was full is said again on the
// worker's next turn, instead of being lost: the ready, the status, a beat.
TEST(NotifyRefused, WhatTheManagerRefusedIsSentOnTheNextTurn) {
  struct Refused {
    const char* what;
    bool watchdog;
    std::function<void(dispatch::ServiceNotifier&)> refused;  // sent while the queue is full
    std::string status;     // the worker's status on the next turn
    std::string next_turn;  // what that turn sends once the queue has room
  };
  const std::vector<Refused> cases = {
      {"ready", false, [](auto& n) { n.ready("starting"); }, "starting",
       "READY=1\nSTATUS=starting\n"},
      {"status", false, [](auto& n) { (void)n.alive("serving 1 modem(s)"); }, "serving 1 modem(s)",
       "STATUS=serving 1 modem(s)\n"},
      {"beat", true, [](auto& n) { (void)n.alive("starting"); }, "starting", "WATCHDOG=1\n"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.what);
    Site site;
    const std::string path = site.dir().at("full-manager");
    FullManager manager(path);
    ASSERT_TRUE(manager.bound()) << path;
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
    if (c.watchdog)
      setenv("WATCHDOG_USEC", "60000000", 1);  // the first beat is due at once, the next in 30 s
    else
      unsetenv("WATCHDOG_USEC");
    unsetenv("WATCHDOG_PID");
    dispatch::ServiceNotifier notifier = dispatch::ServiceNotifier::from_environment();
    if (c.what != std::string("ready")) {
      notifier.ready("starting");
      ASSERT_EQ(manager.drain(), std::vector<std::string>{"READY=1\nSTATUS=starting\n"});
    }

    ASSERT_TRUE(manager.fill()) << "the queue never filled";
    c.refused(notifier);
    EXPECT_EQ(manager.drain(), std::vector<std::string>{}) << "taken although the queue was full";
    (void)notifier.alive(c.status);
    EXPECT_EQ(manager.drain(), std::vector<std::string>{c.next_turn});
  }
}

}  // namespace
