// Who may use the worker's HTTP API and how much one client may take of it:
// the token, the body's type, the limits, slow clients, the port and the
// sockets the worker's children could inherit.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/dispatch_site.h"

namespace {

using namespace dispatch_test;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Opens a TCP connection to the loopback address on `port`. If the connect fails, the socket is
// closed and -1 is returned, so callers get either a connected descriptor or -1.
int connect_to(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Everything the server sends until it closes, or until `timeout_s`.
std::string read_all(int fd, double timeout_s) {
  std::string got;
  // The deadline is fixed once, and the time left is recomputed on every pass. However many chunks
  // arrive, the whole read waits no longer than `timeout_s`; for example, 10 gives a 10000 ms
  // budget shared by all polls.
  const auto until = Clock::now() + std::chrono::milliseconds(static_cast<int>(timeout_s * 1000));
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    pollfd p{fd, POLLIN, 0};
    // A poll that times out or fails ends the read, keeping whatever has arrived so far.
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    // Zero means the server closed the connection, which is how a full reply followed by a close
    // is detected.
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// A client that sends a request's first line and headers one byte at a
// time, each within the server's per-read time-out, for as long as it lives.
class SlowClient {
 public:
  // fd_ and stop_ are declared before thread_, so both are initialized before the thread that uses
  // them starts.
  explicit SlowClient(int port) : fd_(connect_to(port)) {
    thread_ = std::thread([this] {
      const std::string header =
          "POST /alerts HTTP/1.1\r\nHost: x\r\nX-Padding: " + std::string(100000, 'a');
      for (size_t i = 0; i < header.size() && !stop_; ++i) {
        // A failed send means the server closed this connection, so the thread stops; MSG_NOSIGNAL
        // keeps that from raising SIGPIPE.
        if (send(fd_, &header[i], 1, MSG_NOSIGNAL) != 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
    });
  }
  // Setting stop_ before joining ends the loop within one 300 ms sleep. The socket is closed only
  // after the join, so the thread never sends on a closed or reused descriptor.
  ~SlowClient() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A worker with its HTTP API on a free loopback port; the stand-in KORVA
// acknowledges every call unless the test scripts otherwise.
class Guard : public ::testing::Test {
 protected:
  // The worker's database: SQLite in the test's folder unless a case says.
  virtual std::string database() const { return ""; }
  // The Site is built on first use rather than in the constructor, so a subclass's SetUp can
  // prepare what its database() override returns before the Site exists. A virtual call from the
  // constructor would reach only Guard's version.
  Site& site() {
    if (!site_) site_ = std::make_unique<Site>(database());
    return *site_;
  }

  // A worker on `modem` serving HTTP on `port`, started and listening.
  std::unique_ptr<Child> serve_http(const std::string& modem, int port,
                                    const std::vector<std::string>& extra) {
    // Installs a script as korva-voice and returns the folder holding it; the script writes "VOICE
    // " and its second argument into the file named by its third argument.
    const std::string bin =
        stand_in_korva_voice(site().dir(), "#!/bin/sh\nprintf 'VOICE %s' \"$2\" > \"$3\"\n");
    std::vector<std::string> args = {"--http", "127.0.0.1:" + std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    // That folder comes first in PATH, so the worker finds this korva-voice before any other.
    auto worker = site().serve({site().modem(modem)}, args, {"PATH=" + bin + ":/usr/bin:/bin"});
    // The worker prints "HTTP on" once it listens; before that, a request could find the port
    // closed.
    EXPECT_TRUE(wait_until([&] { return worker->out().find("HTTP on") != std::string::npos; }, 20))
        << worker->out() << worker->err();
    return worker;
  }
  void start(const std::vector<std::string>& extra = {}, const std::string& script = "* $*$\n") {
    // A refused client may still be writing when the server closes.
    signal(SIGPIPE, SIG_IGN);
    port_ = free_tcp_port();
    // The script decides how calls made by this worker are answered; the default is the one the
    // class comment describes.
    site().script(script);
    worker_ = serve_http("COM1", port_, extra);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    // The client waits up to twenty seconds for each read, longer than any --http-timeout these
    // tests set.
    client_->set_read_timeout(20);
  }
  void TearDown() override {
    // Skipped PostgreSQL cases, and tests that never called start(), have no worker to stop.
    if (!worker_) return;
    worker_->signal(SIGTERM);
    // Each test also checks shutdown: after SIGTERM the worker must exit with code 0 within 30
    // seconds.
    EXPECT_EQ(worker_->wait(30).exit_code, 0);
  }

  // Returns status 0 and a null JSON when no response arrived. A body that is not JSON parses to a
  // discarded value instead of throwing, because exceptions are turned off in this parse.
  std::pair<int, json> post(const std::string& path, const std::string& body,
                            const httplib::Headers& headers = {},
                            const std::string& type = "application/json") {
    const auto res = client_->Post(path.c_str(), headers, body, type.c_str());
    if (!res) return {0, json()};
    return {res->status, json::parse(res->body, nullptr, false)};
  }
  // Counts the entries of the array that `status --json` prints; cancelled alerts are still listed
  // and counted.
  size_t stored() { return json::parse(site().cli({"status", "--json"}).out).size(); }
  std::string token_file(const std::string& text, mode_t mode = 0600) {
    // The counter gives each token file its own name, so one test can create several.
    const std::string path = site().dir().at("token" + std::to_string(++tokens_));
    write_file(path, text);
    // chmod after writing sets exactly `mode`, whatever the umask gave the new file; the "writable
    // by others" case depends on this.
    chmod(path.c_str(), mode);
    return path;
  }

  std::unique_ptr<Site> site_;
  int port_ = 0;
  int tokens_ = 0;
  std::unique_ptr<Child> worker_;
  std::unique_ptr<httplib::Client> client_;
};

// One number, one round and no gap, with a base64 message.
const char* const kAlert = R"({"calls": ["111"], "message": "ABADdm8=", "rounds": 1, "gap": 0})";

// The cases whose answers depend on what the database holds, on SQLite and
// on PostgreSQL alike.
class StoringGuard : public Guard, public ::testing::WithParamInterface<dispatch::Dialect> {
 protected:
  void SetUp() override {
    // SQLite cases leave url_ empty, which selects SQLite in the test's folder.
    if (GetParam() != dispatch::Dialect::postgres) return;
    PgCluster& cluster = shared_cluster();
    // Without a PostgreSQL cluster, the PostgreSQL instance is skipped rather than failed.
    if (cluster.url().empty()) GTEST_SKIP() << cluster.skip_reason();
    // The static counter is shared by all tests in the process, so each PostgreSQL case gets a new
    // database and never sees another case's alerts.
    static int n = 0;
    url_ = cluster.new_database("guard_" + std::to_string(++n));
  }
  std::string database() const override { return url_; }

 private:
  std::string url_;
};

TEST_P(StoringGuard, OnlyABearerTokenAndJsonGetIn) {
  // The token file ends in a newline; the cases answered 200 show that the token is compared
  // without it.
  start({"--http-token-file", token_file("s3cret-Token\n")});
  struct Case {
    const char* authorization;  // "" sends none
    const char* type;
    int status;
  };
  // The scheme and the media type are matched without regard to case, and the media type may carry
  // parameters. A near match such as application/jsonp, a truncated token or the token without a
  // scheme is refused.
  const Case cases[] = {
      {"", "application/json", 401},
      {"Bearer wrong", "application/json", 401},
      {"Bearer s3cret-Token\n", "application/json", 0},  // not sent: a header cannot hold it
      {"Bearer s3cret-Toke", "application/json", 401},
      {"Basic czNjcmV0LVRva2Vu", "application/json", 401},
      {"s3cret-Token", "application/json", 401},
      {"Bearer s3cret-Token", "text/plain", 415},
      {"Bearer s3cret-Token", "application/x-www-form-urlencoded", 415},
      {"Bearer s3cret-Token", "application/jsonp", 415},
      {"Bearer s3cret-Token", "application/json; charset=utf-8", 200},
      {"bearer s3cret-Token", "Application/JSON", 200},
  };
  size_t accepted = 0;
  for (const Case& c : cases) {
    // A case with status 0 is listed but never sent.
    if (c.status == 0) continue;
    httplib::Headers headers;
    // An empty authorization string sends no Authorization header at all.
    if (*c.authorization) headers.emplace("Authorization", c.authorization);
    const auto [status, body] = post("/alerts", kAlert, headers, c.type);
    EXPECT_EQ(status, c.status) << c.authorization << " " << c.type << " -> " << body;
    if (status == 401) {
      // The request is sent again through the client itself, because post() keeps only the status
      // and body while the challenge header is needed here.
      const auto res = client_->Post("/alerts", headers, kAlert, c.type);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->get_header_value("WWW-Authenticate"), "Bearer");
    }
    if (status == 200) ++accepted;
  }
  EXPECT_EQ(client_->Get("/alerts/1")->status, 401) << "reading needs the token too";
  // Only requests answered 200 may have stored an alert; 401 and 415 store nothing.
  EXPECT_EQ(stored(), accepted);

  // One line per request, with the alert ids; never the token or the message.
  const std::string log = worker_->out();
  EXPECT_NE(log.find("POST /alerts 401"), std::string::npos) << log;
  EXPECT_NE(log.find("POST /alerts 415"), std::string::npos) << log;
  EXPECT_NE(log.find("POST /alerts 200 ids 1"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /alerts/1 401"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
  EXPECT_EQ(log.find("ABADdm8="), std::string::npos) << log;
}

TEST_F(Guard, WithoutATokenOnlyLoopbackAndSaysSo) {
  // The worker is started without a token file, so it must announce that it runs unauthenticated.
  start();
  EXPECT_NE(worker_->out().find("unauthenticated"), std::string::npos) << worker_->out();
  struct Case {
    std::vector<std::string> args;
    const char* why;
  };
  // Each case must stop a worker at startup with exit 2 and the quoted reason in its error output.
  // The reasons are a non-loopback address without a token, or a token file that is empty, holds
  // more than one word, is writable by others or cannot be read.
  const Case cases[] = {
      {{"--http", "0.0.0.0:" + std::to_string(free_tcp_port())}, "loopback"},
      {{"--http", "[::]:" + std::to_string(free_tcp_port())}, "loopback"},
      {{"--http", "127.0.0.1:1", "--http-token-file", token_file("")}, "empty"},
      {{"--http", "127.0.0.1:1", "--http-token-file", token_file("\n")}, "empty"},
      {{"--http", "127.0.0.1:1", "--http-token-file", token_file("two words")}, "one word"},
      {{"--http", "127.0.0.1:1", "--http-token-file", token_file("t", 0666)}, "writable by others"},
      {{"--http", "127.0.0.1:1", "--http-token-file", site().dir().at("none")}, "cannot read"},
  };
  for (const Case& c : cases) {
    // A separate Site per case gives each failing worker its own folder and database, apart from
    // the running worker's.
    Site other;
    auto second = other.serve({other.modem("COM9")}, c.args);
    const Finished f = second->wait(20);
    // args.at(1) is the address, printed to tell the cases apart.
    EXPECT_EQ(f.exit_code, 2) << c.args.at(1) << " " << f.err;
    EXPECT_NE(f.err.find(c.why), std::string::npos) << f.err;
  }
}

// Each limit is set low and tried at its value and one past it, first over HTTP and then on the
// command line.
TEST_P(StoringGuard, EveryFieldLimitJustUnderAndJustOver) {
  // Calls that fail and wait an hour: every stored alert stays live.
  start({"--max-numbers", "3", "--max-rounds", "4", "--max-say", "20"}, "* $A$\n");
  // Builds a body from defaults plus the given fields. "say" is dropped when a "message" is given,
  // because a body holding both is refused for that alone.
  const auto alert = [](json fields) {
    json a = {{"calls", {"1"}}, {"say", "x"}, {"gap", 3600}};
    for (auto& [k, v] : fields.items()) a[k] = v;
    if (a.contains("message")) a.erase("say");
    return a.dump();
  };
  // Encodes `bytes` zero bytes, the last of them replaced by `last`, as standard base64, padding
  // the final group with '=' when the length is not a multiple of three.
  const auto b64 = [](size_t bytes, char last) {
    // Every 3 zero bytes are "AAAA"; the last group carries `last`.
    std::string raw(bytes, '\0');
    raw.back() = last;
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < raw.size(); i += 3) {
      uint32_t v = static_cast<unsigned char>(raw[i]) << 16;
      if (i + 1 < raw.size()) v |= static_cast<unsigned char>(raw[i + 1]) << 8;
      if (i + 2 < raw.size()) v |= static_cast<unsigned char>(raw[i + 2]);
      out += k[(v >> 18) & 63];
      out += k[(v >> 12) & 63];
      out += i + 1 < raw.size() ? k[(v >> 6) & 63] : '=';
      out += i + 2 < raw.size() ? k[v & 63] : '=';
    }
    return out;
  };
  struct Case {
    std::string body;
    int status;
    const char* why;  // in the 400's error
  };
  // Worked numbers: 499998 bytes ending in 'x' plus the two bytes KORVA adds make 500000, which
  // fits; 499999 bytes make 500001, which does not. A message ending in ETX gets nothing added, so
  // 500000 bytes fit and 500001 do not.
  const Case cases[] = {
      {alert({{"calls", {"1", "2", "3"}}}), 200, ""},
      {alert({{"calls", {"1", "2", "3", "4"}}}), 400, "numbers"},
      {alert({{"rounds", 4}}), 200, ""},
      {alert({{"rounds", 5}}), 400, "rounds"},
      {alert({{"say", std::string(20, 'y')}}), 200, ""},
      {alert({{"say", std::string(21, 'y')}}), 400, "too long"},
      {alert({{"say", "Grüße"}}), 200, ""},
      {alert({{"say", "--help"}}), 200, ""},
      {alert({{"say", "two\nlines"}}), 400, "printable"},
      {alert({{"say", "bell\x07"}}), 400, "printable"},
      {alert({{"say", "\x1b[2J"}}), 400, "printable"},
      {"{\"calls\": [\"1\"], \"say\": \"cut \xc3\"}", 400, ""},  // not UTF-8: not JSON
      // KORVA holds 500 000 bytes with the DLE ETX it adds when the file
      // does not end in ETX.
      {alert({{"message", b64(499998, 'x')}}), 200, ""},
      {alert({{"message", b64(499999, 'x')}}), 400, "too long for KORVA"},
      {alert({{"message", b64(500000, '\x03')}}), 200, ""},
      {alert({{"message", b64(500001, '\x03')}}), 400, "too long for KORVA"},
  };
  size_t accepted = 0;
  for (const Case& c : cases) {
    const auto [status, answer] = post("/alerts", c.body);
    EXPECT_EQ(status, c.status) << c.body.substr(0, 80) << " -> " << answer;
    // An empty `why` matches any error text, since finding "" always succeeds at position 0.
    if (status == 400) {
      EXPECT_NE(answer.value("error", "").find(c.why), std::string::npos) << answer;
    }
    if (status == 200) ++accepted;
  }
  EXPECT_EQ(stored(), accepted);

  // The same limits on the command line, with exit 2 and the reason.
  const Finished over =
      site().cli({"submit", "--call", "1", "--say", "x", "--rounds", "5", "--max-rounds", "4"});
  // The command line refuses the same over-limit rounds with exit 2 and names the limit.
  EXPECT_EQ(over.exit_code, 2);
  EXPECT_NE(over.err.find("rounds"), std::string::npos) << over.err;
  // No --max-say is given here, so refusing 1001 characters while 1000 pass shows the default
  // limit; a tab is refused like other control characters.
  EXPECT_EQ(site().cli({"submit", "--call", "1", "--say", std::string(1001, 'z')}).exit_code, 2);
  EXPECT_EQ(site().cli({"submit", "--call", "1", "--say", "a\tb"}).exit_code, 2);
  // Refused submissions store nothing.
  EXPECT_EQ(stored(), accepted);
  // Only the submission expected to succeed gets the test's bin folder first in PATH.
  const std::string path = "PATH=" + site().dir().at("bin") + ":/usr/bin:/bin";
  EXPECT_EQ(
      site().cli({"submit", "--call", "1", "--say", std::string(1000, 'z')}, {path}).exit_code, 0);
}

TEST_P(StoringGuard, LiveAlertsBodySizeAndHeadersAreBounded) {
  // At most two live alerts, a body of at most 4096 bytes and at most ten header lines.
  start({"--max-live-alerts", "2", "--http-max-body", "4096", "--http-max-headers", "10"},
        "* $A$\n");
  const std::string slow = R"({"calls": ["1"], "say": "x", "gap": 3600})";
  EXPECT_EQ(post("/alerts", slow).first, 200);
  EXPECT_EQ(post("/alerts", slow).first, 200);
  // A third live alert goes over the limit of two and is answered 429, naming alerts not yet
  // ended.
  const auto [status, answer] = post("/alerts", slow);
  EXPECT_EQ(status, 429) << answer;
  EXPECT_NE(answer.value("error", "").find("not yet ended"), std::string::npos) << answer;
  EXPECT_EQ(site().cli({"cancel", "1"}).exit_code, 0);
  // After alert 1 is cancelled only one alert is live, so a new one (id 3) fits again. Cancelling
  // 2 and 3 then leaves none live for the size checks.
  EXPECT_EQ(post("/alerts", slow).first, 200) << "a cancelled alert no longer counts";
  EXPECT_EQ(site().cli({"cancel", "2"}).exit_code, 0);
  EXPECT_EQ(site().cli({"cancel", "3"}).exit_code, 0);

  const std::string pad = R"({"calls": ["1"], "say": "x", "gap": 3600, "p": ")";
  // The body is pad, then spaces, then the two closing characters: pad.size() + (4096 - pad.size()
  // - 2) + 2 = 4096 bytes, exactly the limit, so it is stored. One more space makes 4097 bytes and
  // gets 413.
  EXPECT_EQ(post("/alerts", pad + std::string(4096 - pad.size() - 2, ' ') + "\"}").first, 200);
  EXPECT_EQ(post("/alerts", pad + std::string(4096 - pad.size() - 1, ' ') + "\"}").first, 413);

  // Raw requests, so that the test alone decides the headers.
  const auto with_headers = [&](int count) {
    // Content-Type, X-1 to X-(count-2) and Content-Length make exactly `count` headers, so
    // with_headers(10) sends ten.
    std::string request = "POST /alerts HTTP/1.1\r\nContent-Type: application/json\r\n";
    for (int i = 1; i < count - 1; ++i) request += "X-" + std::to_string(i) + ": v\r\n";
    request += "Content-Length: 2\r\n\r\n{}";
    const int fd = connect_to(port_);
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    const std::string reply = read_all(fd, 10);
    close(fd);
    // The first 12 characters hold the protocol and the status code.
    return reply.substr(0, 12);
  };
  EXPECT_EQ(with_headers(10), "HTTP/1.1 400") << "within the header limits: the body is bad";
  EXPECT_EQ(with_headers(11), "HTTP/1.1 431");
  // Three lines each within the per-line limit, too many bytes together.
  httplib::Headers big = {{"X-A", std::string(7000, 'a')},
                          {"X-B", std::string(7000, 'b')},
                          {"X-C", std::string(7000, 'c')}};
  // Each 7000-byte header passes alone, but together they exceed the limit, so the request is
  // refused before its body matters.
  EXPECT_EQ(post("/alerts", "{}", big).first, 431);
  // Two alerts before the limit was hit, one after a cancel, and the 4096-byte body make four
  // stored alerts, cancelled ones included.
  EXPECT_EQ(stored(), 4u);
}

// Twenty requests at once to two workers on one database, with room for
// five more alerts: five are stored, the rest refused, as the command line
// is once the limit is reached.
TEST_P(StoringGuard, TheLiveAlertLimitHoldsAcrossWorkersAndRequestsAtOnce) {
  // Calls that fail and wait an hour: every stored alert stays live.
  start({"--max-live-alerts", "5"}, "* $A$\n");
  // A second worker on its own port shares this database, so the live-alert count must hold across
  // processes.
  const int other_port = free_tcp_port();
  auto other = serve_http("COM2", other_port, {"--max-live-alerts", "5"});
  const std::string slow = R"({"calls": ["1"], "say": "x", "gap": 3600})";
  std::vector<std::thread> clients;
  // Each thread writes only its own slot; 0 stands for no response.
  std::vector<int> statuses(20, 0);
  for (size_t i = 0; i < statuses.size(); ++i)
    clients.emplace_back([&, i] {
      // Odd indexes go to the second worker and even ones to the first, ten requests each.
      httplib::Client c("127.0.0.1", i % 2 ? other_port : port_);
      c.set_read_timeout(30);
      const auto res = c.Post("/alerts", slow, "application/json");
      statuses[i] = res ? res->status : 0;
    });
  for (std::thread& t : clients) t.join();
  // Five succeed in total, not five per worker, and all the others are refused with 429 rather
  // than failing or timing out.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 5);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), 15);
  EXPECT_EQ(stored(), 5u);

  const std::string path = "PATH=" + site().dir().at("bin") + ":/usr/bin:/bin";
  const Finished over =
      site().cli({"submit", "--call", "1", "--say", "x", "--max-live-alerts", "5"}, {path});
  // With the same limit already reached, the command line exits 1, not the 2 of a field limit, and
  // quotes the limit.
  EXPECT_EQ(over.exit_code, 1);
  EXPECT_NE(over.err.find("not yet ended (at most 5)"), std::string::npos) << over.err;
  EXPECT_EQ(stored(), 5u);
  EXPECT_EQ(site().cli({"submit", "--call", "1", "--say", "x"}, {path}).exit_code, 0)
      << "by default 100";
  // TearDown stops only worker_, so the second worker is stopped and checked here.
  other->signal(SIGTERM);
  EXPECT_EQ(other->wait(30).exit_code, 0);
}

// A database fault is answered 500 with a fixed text; what the database
// said goes to the worker's log only.
TEST_P(StoringGuard, ADatabaseFaultIsAnsweredWithAFixedText) {
  start({}, "* $A$\n");
  const std::string slow = R"({"calls": ["1"], "say": "x", "gap": 3600})";
  ASSERT_EQ(post("/alerts", slow).first, 200);
  // A separate connection renames the table, so the worker's next insert and read fail inside its
  // database layer.
  open_migrated(site().db())->query("ALTER TABLE alert_calls RENAME TO alert_calls_gone");
  const json fixed = {{"error", "internal error; see the korva-dispatch log"}};
  const auto [status, answer] = post("/alerts", slow);
  EXPECT_EQ(status, 500);
  EXPECT_EQ(answer, fixed);
  // Reading an alert also touches the renamed table and gets the same fixed answer.
  const auto read = client_->Get("/alerts/1");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->status, 500);
  EXPECT_EQ(json::parse(read->body, nullptr, false), fixed) << read->body;
  // The worker's error output may lag behind the response, so the test waits for the "http: " line
  // before checking that it names the table.
  EXPECT_TRUE(wait_until([&] { return worker_->err().find("http: ") != std::string::npos; }, 10));
  const std::string log = worker_->err();
  EXPECT_NE(log.find("alert_calls"), std::string::npos) << log;
}

TEST_F(Guard, ASlowClientIsCutOffAndExtraConnectionsAreRefusedAtOnce) {
  // Two threads, at most two connections, and a two-second time-out for a request that is not
  // complete.
  start({"--http-timeout", "2", "--http-threads", "2", "--http-max-connections", "2"});
  const auto began = Clock::now();
  {
    // The two slow clients take both connections; the 300 ms pause lets the server accept them
    // first.
    SlowClient a(port_), b(port_);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto t0 = Clock::now();
    // A third connection is over the limit and must get 429 at once rather than queue behind the
    // slow clients.
    const auto [status, answer] = post("/alerts", kAlert);
    EXPECT_EQ(status, 429) << answer;
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2)) << "refused without waiting";
    // The slow client is then sent 408 once its request has taken longer than --http-timeout
    // allows.
    const std::string reply = read_all(a.fd(), 10);
    EXPECT_EQ(reply.rfind("HTTP/1.1 408", 0), 0u) << reply;
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(6)) << "cut off after --http-timeout";
  }
  // Once the slow clients are destroyed, their connections close and requests are served again.
  EXPECT_TRUE(wait_until([&] { return post("/alerts", kAlert).first == 200; }, 10));
}

TEST_F(Guard, EightSlowClientsDoNotDelayACall) {
  // Default limits this time.
  start();
  std::vector<std::unique_ptr<SlowClient>> slow;
  for (int i = 0; i < 8; ++i) slow.push_back(std::make_unique<SlowClient>(port_));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto t0 = Clock::now();
  const auto [status, answer] = post("/alerts", kAlert);
  ASSERT_EQ(status, 200) << answer;
  // The call must reach "acknowledged" within 5 seconds while all eight connections are still
  // trickling.
  EXPECT_TRUE(site().wait_state(answer["id"], "acknowledged", 5));
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
}

// The port is this worker's alone, and no socket of the server outlives an
// exec: KORVA and korva-voice must not hold the API open.
TEST_F(Guard, TheListeningPortIsNotSharedAndItsSocketsCloseOnExec) {
  start();
  Site other;
  // A second worker asked for the same port must fail at startup and say the port is in use.
  auto second =
      other.serve({other.modem("COM2")}, {"--http", "127.0.0.1:" + std::to_string(port_)});
  const Finished f = second->wait(20);
  EXPECT_NE(f.exit_code, 0) << f.out;
  EXPECT_NE(f.err.find("in use"), std::string::npos) << f.err;

  // The held connection adds an accepted socket to the worker's descriptors, besides the listening
  // one.
  SlowClient held(port_);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string fds = "/proc/" + std::to_string(worker_->pid()) + "/fd";
  DIR* dir = opendir(fds.c_str());
  ASSERT_NE(dir, nullptr);
  int sockets = 0;
  while (const dirent* e = readdir(dir)) {
    char target[256] = {};
    // The buffer is zeroed and readlink is given one byte less than its size, so the target is
    // always NUL-terminated. Entries that are not links, such as "." and "..", are skipped.
    if (readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1) <= 0) continue;
    if (std::string(target).rfind("socket:", 0) != 0) continue;
    std::ifstream info("/proc/" + std::to_string(worker_->pid()) + "/fdinfo/" + e->d_name);
    std::string key, flags;
    // fdinfo is read as key/value pairs until the "flags:" key, whose value is octal.
    while (info >> key >> flags && key != "flags:") {
    }
    ++sockets;
    // The flags are parsed in base 8, and the tested bit must be set on every socket, listening
    // and accepted alike.
    EXPECT_TRUE(std::stoul(flags, nullptr, 8) & 02000000) << "fd " << e->d_name << " " << flags;
  }
  closedir(dir);
  EXPECT_GE(sockets, 2) << "the listening socket and the held connection";
}

// Each StoringGuard case runs once per dialect, with "SQLite" or "PostgreSQL" as the suffix of its
// name.
INSTANTIATE_TEST_SUITE_P(Databases, StoringGuard,
                         ::testing::Values(dispatch::Dialect::sqlite, dispatch::Dialect::postgres),
                         [](const auto& info) {
                           return info.param == dispatch::Dialect::sqlite ? "SQLite" : "PostgreSQL";
                         });

}  // namespace
