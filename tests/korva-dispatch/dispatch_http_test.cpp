// The worker's HTTP endpoints with good and bad bodies.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/dispatch_site.h"

namespace {

using namespace dispatch_test;
using nlohmann::json;

class Http : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script skips its arguments up to "--", then writes "VOICE " and the next argument into
    // the file named after that, so a spoken text can be recognized by its hash in the call log.
    const std::string bin =
        stand_in_korva_voice(site_.dir(),
                             "#!/bin/sh\nwhile [ \"$1\" != -- ]; do shift; done\n"
                             "printf 'VOICE %s' \"$2\" > \"$3\"\n");
    path_ = "PATH=" + bin + ":/usr/bin:/bin";
    port_ = free_tcp_port();
    site_.script("* $*$\n");
    // The worker gets the script's folder first in PATH, and SetUp asserts that it is listening
    // before any test sends a request.
    worker_ = site_.serve({site_.modem("COM1")}, {"--http", "127.0.0.1:" + std::to_string(port_)},
                          {path_});
    ASSERT_TRUE(wait_until([&] { return worker_->out().find("HTTP on") != std::string::npos; }, 20))
        << worker_->out();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  }
  void TearDown() override {
    if (!worker_) return;
    worker_->signal(SIGTERM);
    EXPECT_EQ(worker_->wait(30).exit_code, 0);
  }

  std::pair<int, json> post(const std::string& path, const std::string& body) {
    // Status 0 and a null JSON when no response arrived; a body that is not JSON parses to a
    // discarded value rather than throwing.
    const auto res = client_->Post(path.c_str(), body, "application/json");
    if (!res) return {0, json()};
    return {res->status, json::parse(res->body, nullptr, false)};
  }
  std::pair<int, json> get(const std::string& path) {
    const auto res = client_->Get(path.c_str());
    if (!res) return {0, json()};
    return {res->status, json::parse(res->body, nullptr, false)};
  }
  // Counts the entries of the array that `status --json` prints.
  size_t stored() { return json::parse(site_.cli({"status", "--json"}).out).size(); }

  Site site_;
  std::string path_;
  int port_ = 0;
  std::unique_ptr<Child> worker_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(Http, AnAlertWithAMessageIsStoredCalledAndShown) {
  // base64 of 00 10 03 'v' 'o'
  const auto [code, body] =
      post("/alerts", R"({"calls": ["111", "222"], "message": "ABADdm8=", "rounds": 1, "gap": 0})");
  ASSERT_EQ(code, 200) << body;
  ASSERT_TRUE(body.contains("id"));
  const int64_t id = body["id"];
  ASSERT_TRUE(site_.wait_state(id, "acknowledged"));
  const auto [status, alert] = get("/alerts/" + std::to_string(id));
  EXPECT_EQ(status, 200);
  // GET /alerts/ID must answer with exactly the JSON that status --json prints for the same alert.
  EXPECT_EQ(alert, site_.status(id)) << "the same JSON as status --json";
  EXPECT_EQ(alert["attempts"].size(), 1u);
  const auto calls = read_call_log(site_.log());
  ASSERT_EQ(calls.size(), 1u);
  // The string is built with an explicit length of 5 because it starts with a NUL byte; without
  // that length it would be empty. The call carries exactly the decoded bytes.
  EXPECT_EQ(calls[0].fnv, fnv1a(std::string("\x00\x10\x03vo", 5)));
  EXPECT_EQ(get("/alerts/9999").first, 404);
  // A non-numeric id is answered as unknown (404), not as a bad request.
  EXPECT_EQ(get("/alerts/abc").first, 404);
}

TEST_F(Http, AnAlertToSay) {
  const auto [code, body] = post("/alerts", R"({"calls": ["5"], "say": "Disk full"})");
  ASSERT_EQ(code, 200) << body;
  ASSERT_TRUE(site_.wait_state(body["id"], "acknowledged"));
  // The call plays the file korva-voice wrote, so its hash is that of "VOICE Disk full".
  EXPECT_EQ(read_call_log(site_.log()).at(0).fnv, fnv1a("VOICE Disk full"));
}

TEST_F(Http, BadBodiesAreRefusedWithAReasonAndStoreNothing) {
  // Each body breaks one rule: it is not JSON or not an object, calls are missing, not a list,
  // empty or not plain numbers, it has neither or both of say and message, the message is not
  // base64 or is empty, or say, rounds or gap has the wrong type or range.
  const char* const bodies[] = {
      "",
      "{\"calls\": [\"1\"], \"say\": \"x\"",
      "[]",
      R"({"say": "x"})",
      R"({"calls": "111", "say": "x"})",
      R"({"calls": [], "say": "x"})",
      R"({"calls": ["1;ATH"], "say": "x"})",
      R"({"calls": [{"n": 1}], "say": "x"})",
      R"({"calls": ["1"]})",
      R"({"calls": ["1"], "say": "x", "message": "AA=="})",
      R"({"calls": ["1"], "message": "not base64!"})",
      R"({"calls": ["1"], "message": ""})",
      R"({"calls": ["1"], "say": 7})",
      R"({"calls": ["1"], "say": "x", "rounds": "3"})",
      R"({"calls": ["1"], "say": "x", "rounds": 0})",
      R"({"calls": ["1"], "say": "x", "gap": -1})",
      R"({"calls": ["1"], "say": "x", "gap": 1.5})",
  };
  for (const char* body : bodies) {
    const auto [code, answer] = post("/alerts", body);
    EXPECT_EQ(code, 400) << body;
    EXPECT_TRUE(answer.is_object() && answer["error"].is_string() &&
                !answer["error"].get<std::string>().empty())
        << body << " -> " << answer;
  }
  EXPECT_EQ(stored(), 0u);
}

const char* const kWebhook = R"({
  "version": "4", "status": "firing", "receiver": "phones", "groupKey": "{}:{}",
  "alerts": [
    {"status": "firing", "labels": {"alertname": "DiskFull", "host": "db1"},
     "annotations": {"summary": "Disk full on db1"}},
    {"status": "resolved", "labels": {"alertname": "LoadHigh"}, "annotations": {}},
    {"status": "firing", "labels": {"alertname": "BackupMissing"}}
  ]})";

// One notification is one group: one alert, whatever number of its alerts fire.
TEST_F(Http, AlertmanagerGroupCallsTheReceiversNumbers) {
  // The numbers come from the query, and one notification gives one alert with one id.
  const auto [code, body] = post("/alertmanager?calls=111,222", kWebhook);
  ASSERT_EQ(code, 200) << body;
  ASSERT_EQ(body["ids"].size(), 1u) << body;
  const json id = body["ids"][0];
  ASSERT_TRUE(site_.wait_state(id, "acknowledged"));
  EXPECT_EQ(site_.status(id)["calls"], json::array({"111", "222"}));
  EXPECT_EQ(site_.status(id)["group_key"], "{}:{}");
  // The group has no common alert name or summary: what is left is its count.
  const auto calls = read_call_log(site_.log());
  ASSERT_EQ(calls.size(), 1u);
  // Of the three alerts, two are firing and the resolved one is left out, so the count spoken is
  // 2.
  EXPECT_EQ(calls[0].fnv, fnv1a("VOICE 2 alerts firing."));
}

TEST_F(Http, AlertmanagerMistakesStoreNothing) {
  struct Case {
    const char* path;
    const char* body;
    int code;
  };
  // Each mistake must be refused with an error object and nothing stored; an unknown path under
  // /alertmanager is 404.
  const Case cases[] = {
      // No ?calls= and no call list configured: no retry can make it work.
      {"/alertmanager", kWebhook, 422},
      {"/alertmanager/ops", kWebhook, 404},
      {"/alertmanager?calls=", kWebhook, 400},
      {"/alertmanager?calls=111,x", kWebhook, 400},
      {"/alertmanager?calls=111", "{", 400},
      {"/alertmanager?calls=111", R"({"version": "4"})", 400},
      {"/alertmanager?calls=111", R"({"alerts": [{"status": "firing", "labels": {}}]})", 400},
  };
  for (const Case& c : cases) {
    const auto [code, answer] = post(c.path, c.body);
    EXPECT_EQ(code, c.code) << c.path << " " << c.body;
    EXPECT_TRUE(answer.is_object() && answer.contains("error")) << answer;
  }
  EXPECT_EQ(stored(), 0u);
}

TEST(HttpAddress, ABadAddressStopsTheWorker) {
  Site site;
  // An address without a port makes the worker exit 1 at startup, naming the expected ADDRESS:PORT
  // form.
  auto worker = site.serve({site.modem("COM1")}, {"--http", "127.0.0.1"});
  const Finished f = worker->wait(20);
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_NE(f.err.find("ADDRESS:PORT"), std::string::npos) << f.err;
}

}  // namespace
