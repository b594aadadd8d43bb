// The configuration file of serve --config: each problem reported with the
// line of its key, a complete file read into its values, check-config's exit
// codes, and serve taking the file with its options overriding it.
#include "korva-dispatch/config/dispatch_config.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "tests/support/dispatch_site.h"

namespace {

using namespace dispatch_test;
using dispatch::DispatchConfig;
using dispatch::KeyAction;
using dispatch::parse_config;

// A valid list to name, so that each bad case shows one problem.
const std::string kList = "[lists.a]\nnumbers = [\"1\"]\n";

// A config text and the line its first problem must be reported on; an empty problem checks only
// the "k.toml:LINE: " prefix, as in Syntax, where the wording is the TOML parser's.
struct Bad {
  const char* name;
  std::string text;
  int line;
  std::string problem;
};

void PrintTo(const Bad& c, std::ostream* os) { *os << c.name; }

const Bad kBad[] = {
    {"Syntax", "[http]\nlisten = \"127.0.0.1:1\n", 2, ""},
    {"UnknownTable", "\n[htpp]\nlisten = \"x\"\n", 2, "unknown table [htpp]"},
    {"UnknownArrayOfTables", "[[modem]]\ndir = \"m\"\n", 1, "unknown table [[modem]]"},
    {"UnknownTopKey", "grace = 3\n", 1, "unknown key grace"},
    {"UnknownKey", "[http]\nlisten = \"127.0.0.1:1\"\nhealth = true\n", 3,
     "unknown key http.health"},
    {"UnknownListKey", kList + "round = 3\n", 3, "unknown key lists.a.round"},
    {"TableGivenAValue", "http = 1\n", 1, "http must be a table ([http])"},
    {"ListenNotAnAddress", "[http]\nlisten = \"localhost\"\n", 2,
     "http.listen must be ADDRESS:PORT, not 'localhost'"},
    {"ListenNotAString", "[http]\nlisten = 8080\n", 2, "http.listen must be a string"},
    {"OpenWithoutToken", "[http]\nlisten = \"0.0.0.0:8080\"\n", 2,
     "http.listen 0.0.0.0:8080 is not a loopback address: give http.token_file, or listen on "
     "127.0.0.1 or ::1 (behind a TLS reverse proxy for remote clients)"},
    {"TokenWithoutListen", "[http]\ntoken_file = \"/t\"\n", 1, "http.token_file needs http.listen"},
    {"HealthOpenNotBool", "[http]\nhealth_open = \"yes\"\n", 2,
     "http.health_open must be true or false"},
    {"LimitOutOfRange", "[http]\nthreads = 0\n", 2,
     "http.threads must be a whole number from 1 to 1000"},
    {"DatabaseUrl", "[database]\nurl = \"alerts.db\"\n", 2,
     "database.url must be sqlite:PATH or postgresql://..."},
    {"ModemsNotTables", "modems = [\"m0\"]\n", 1, "modems must be tables ([[modems]])"},
    {"ModemWithoutDir", "[[modems]]\nline_check = 60\n", 1,
     "modems[1] needs dir (a KORVA working directory)"},
    {"ModemTwice", "[[modems]]\ndir = \"m\"\n[[modems]]\ndir = \"m\"\n", 4,
     "modems[2].dir is the folder of modems[1] already"},
    {"LineCheckNegative", "[[modems]]\ndir = \"m\"\nline_check = -1\n", 3,
     "modems[1].line_check must be a whole number from 0 to 604800"},
    {"RoundsOverLimit", "[lists.oncall]\nnumbers = [\"1\"]\nrounds = 21\n", 3,
     "lists.oncall.rounds must be a whole number from 1 to 20"},
    {"RoundsOverRaisedLimit", "[http]\nmax_rounds = 30\n" + kList + "rounds = 31\n", 5,
     "lists.a.rounds must be a whole number from 1 to 30"},
    {"RoundsAFraction", kList + "rounds = 2.5\n", 3,
     "lists.a.rounds must be a whole number from 1 to 20"},
    {"GapAString", kList + "gap = \"30\"\n", 3,
     "lists.a.gap must be a whole number from 0 to 604800"},
    {"ListWithoutNumbers", "[lists.a]\nrounds = 2\n", 1,
     "lists.a needs numbers (the numbers to call)"},
    {"NumbersEmpty", "[lists.a]\nnumbers = []\n", 2,
     "lists.a.numbers must be an array of one or more telephone numbers"},
    {"NumberNotDialable", "[lists.a]\nnumbers = [\n  \"1\",\n  \"12; ATH\",\n]\n", 4,
     "lists.a.numbers: not a telephone number: '12; ATH' (digits, * # + , and the dial "
     "modifiers W P T; at most 40)"},
    {"TooManyNumbers",
     "[lists.a]\nnumbers = [\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\",\"9\",\"10\",\"11\"]\n",
     2, "lists.a.numbers: too many numbers: 11 (at most 10)"},
    {"ListNameInAPath", "[lists.\"on call\"]\nnumbers = [\"1\"]\n", 1,
     "lists.on call: a list's name is letters, digits, - and _ (at most 64)"},
    {"TemplateOpenBrace", kList + "say_firing = \"{alertname on {instance}\"\n", 3,
     "lists.a.say_firing has a brace that opens no field: fields are {name} with letters, digits "
     "and _; {{ and }} are the braces themselves"},
    {"TemplateControlCharacter", kList + "say_resolved = \"ok\\u0007\"\n", 3,
     "lists.a.say_resolved must be printable UTF-8 text (no control characters)"},
    {"KeyActionUnknown", kList + "keys = { \"2\" = \"skip\" }\n", 3,
     "lists.a.keys.\"2\" must be \"acknowledge\", \"next\" or \"silence:MINUTES\" (MINUTES from 1 "
     "to 43200)"},
    {"KeySilenceWithoutMinutes", kList + "[lists.a.keys]\n\"3\" = \"silence:0\"\n", 4,
     "lists.a.keys.\"3\" must be \"acknowledge\", \"next\" or \"silence:MINUTES\" (MINUTES from 1 "
     "to 43200)"},
    {"KeyEntryNotKeys", kList + "[lists.a.keys]\n\"2*\" = \"next\"\n", 4,
     "lists.a.keys.\"2*\": an entry is the keys typed before star (0-9, #, A-D; \"\" for star "
     "alone)"},
    {"RouteUnknownList", kList + "[[routes]]\nreceiver = \"r\"\nlist = \"b\"\n", 5,
     "routes[1].list names no call list: 'b' (give it a [lists.b] table)"},
    {"RouteWithNeither", kList + "\n[[routes]]\nreceiver = \"r\"\n", 4,
     "routes[1] needs either list or heartbeat (what it selects)"},
    {"RouteWithBoth",
     kList + "[[heartbeats]]\nname=\"w\"\nevery=60\nlist=\"a\"\nsay=\"s\"\n"
             "[[routes]]\nreceiver = \"r\"\nlist = \"a\"\nheartbeat = \"w\"\n",
     8, "routes[1] needs either list or heartbeat (what it selects)"},
    {"RouteMatchingEverything", kList + "[[routes]]\nlist = \"a\"\n", 3,
     "routes[1] needs receiver or labels (what it matches)"},
    {"RouteLabelNotAString", kList + "[[routes]]\nlabels = { severity = 1 }\nlist = \"a\"\n", 4,
     "routes[1].labels.severity must be a string"},
    {"RouteUnknownHeartbeat", kList + "[[routes]]\nreceiver = \"r\"\nheartbeat = \"w\"\n", 5,
     "routes[1].heartbeat names no heartbeat: 'w' (give it a [[heartbeats]] entry)"},
    {"DefaultUnknownList", kList + "[routes_default]\nlist = \"b\"\n", 4,
     "routes_default.list names no call list: 'b' (give it a [lists.b] table)"},
    {"LineChecksUnknownList", "[line_checks]\nlist = \"ops\"\n", 2,
     "line_checks.list names no call list: 'ops' (give it a [lists.ops] table)"},
    {"HeartbeatUnknownList", "[[heartbeats]]\nname=\"w\"\nevery=60\nlist=\"b\"\nsay=\"s\"\n", 4,
     "heartbeats[1].list names no call list: 'b' (give it a [lists.b] table)"},
    {"HeartbeatTwice",
     kList + "[[heartbeats]]\nname=\"w\"\nevery=60\nlist=\"a\"\nsay=\"s\"\n"
             "[[heartbeats]]\nname=\"w\"\nevery=60\nlist=\"a\"\nsay=\"s\"\n",
     9, "heartbeats[2].name: the heartbeat 'w' is already heartbeats[1]"},
    {"HeartbeatWithoutEvery", kList + "[[heartbeats]]\nname=\"w\"\nlist=\"a\"\nsay=\"s\"\n", 3,
     "heartbeats[1] needs every"},
    {"AlertmanagerUrl", "[alertmanager]\nurl = \"127.0.0.1:9093\"\n", 2,
     "alertmanager.url must be an http:// or https:// URL"},
    {"ServeUnknownKey", "[serve]\nretry = 5\n", 2, "unknown key serve.retry"},
    {"ServeLeaseZero", "[serve]\nlease = 0\n", 2,
     "serve.lease must be a whole number from 1 to 36500"},
    // Found last (the references are checked at the end), reported first.
    {"FirstInTheFileWins", "[routes_default]\nlist = \"x\"\n" + kList + "rounds = 0\n", 2,
     "routes_default.list names no call list: 'x' (give it a [lists.x] table)"},
};

class BadFile : public testing::TestWithParam<Bad> {};

// parse_config takes the text and a file name, and the name appears only as the prefix of the
// error.
TEST_P(BadFile, ReportsTheFirstProblemWithItsLine) {
  const Bad& c = GetParam();
  const auto config = parse_config(c.text, "k.toml");
  ASSERT_FALSE(config.ok());
  const std::string where = "k.toml:" + std::to_string(c.line) + ": ";
  // The prefix is checked on its own first, so a wrong line shows the whole message even for cases
  // that give no problem text.
  EXPECT_EQ(config.error().substr(0, where.size()), where) << config.error();
  if (!c.problem.empty()) {
    EXPECT_EQ(config.error(), where + c.problem);
  }
}

INSTANTIATE_TEST_SUITE_P(Config, BadFile, testing::ValuesIn(kBad),
                         [](const auto& info) { return std::string(info.param.name); });

// A file that gives most keys a value differing from its default, so that a key read into the
// wrong field, or not read, shows up.
const char* const kComplete = R"(
[http]
listen = "[::]:9000"
token_file = "/etc/kd/token"
health_open = true
max_body = 65536
timeout = 5
max_numbers = 4

[database]
url = "postgresql://kd@db/alerts"

[[modems]]
dir = "/srv/m0"
line_check = 600

[[modems]]
dir = "/srv/m1"

[serve]
korva = "/opt/korva"
lease = 40
grace = 12
retry_after = 7
max_call = 300
keep_days = 0

[line_checks]
list = "ops"

[alertmanager]
url = "http://am:9093"

[lists.oncall]
numbers = ["+4930123", "0170,,99"]
rounds = 2
gap = 15
redial_after = 90
until_acknowledged = true
reack = 600
say_firing = "{alertname} on {instance}: {{{count}}}"
say_resolved = "over: {alertname}"
voice = "de"
keys = { "" = "acknowledge", "2" = "next", "3#" = "silence:45" }

[lists.ops]
numbers = ["111"]

[[routes]]
labels = { alertname = "Watchdog" }
heartbeat = "wd"

[[routes]]
receiver = "phone"
labels = { team = "db", severity = "critical" }
list = "ops"

[routes_default]
list = "oncall"

[[heartbeats]]
name = "wd"
every = 300
list = "ops"
say = "No watchdog."
)";

// Key names and field names differ: timeout becomes limits.timeout_s, max_numbers in [http]
// becomes limits.alert.max_numbers, retry_after becomes retry_s.
TEST(GoodFile, EveryKeyReachesItsField) {
  const auto loaded = parse_config(kComplete, "k.toml");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  const DispatchConfig& c = *loaded;
  EXPECT_EQ(c.http_listen, "[::]:9000");
  EXPECT_EQ(c.token_file, "/etc/kd/token");
  EXPECT_TRUE(c.health_open);
  EXPECT_EQ(c.limits.max_body, 65536u);
  EXPECT_EQ(c.limits.timeout_s, 5);
  EXPECT_EQ(c.limits.alert.max_numbers, 4u);
  EXPECT_EQ(c.limits.threads, dispatch::HttpLimits{}.threads)
      << "a limit not given keeps its default";
  EXPECT_EQ(c.db_url, "postgresql://kd@db/alerts");
  ASSERT_EQ(c.modems.size(), 2u);
  EXPECT_EQ(c.modems[0].dir, "/srv/m0");
  EXPECT_EQ(c.modems[0].line_check_s, 600);
  EXPECT_EQ(c.modems[1].dir, "/srv/m1");
  // A modem that gives no line_check ends up with 0.
  EXPECT_EQ(c.modems[1].line_check_s, 0);
  EXPECT_EQ(c.korva, "/opt/korva");
  // The five serve values are compared as one vector so that a failure prints them all; keep_days
  // = 0 is accepted as it stands.
  EXPECT_EQ(std::vector<int64_t>({c.lease_s, c.grace_s, c.retry_s, c.max_call_s, c.keep_days}),
            std::vector<int64_t>({40, 12, 7, 300, 0}));

  const dispatch::Routing& r = c.routing;
  EXPECT_EQ(r.line_check_list, "ops");
  EXPECT_EQ(r.alertmanager_url, "http://am:9093");
  EXPECT_EQ(r.default_list, "oncall");
  ASSERT_EQ(r.lists.size(), 2u);
  const dispatch::CallList& oncall = r.lists.at("oncall");
  EXPECT_EQ(oncall.name, "oncall");
  EXPECT_EQ(oncall.numbers, std::vector<std::string>({"+4930123", "0170,,99"}));
  EXPECT_EQ(oncall.rounds, 2);
  EXPECT_EQ(oncall.gap_s, 15);
  EXPECT_EQ(oncall.redial_after_s, 90);
  EXPECT_TRUE(oncall.until_acknowledged);
  EXPECT_EQ(oncall.reack_s, 600);
  // The template is stored as written: "{{" and "}}" are not turned into braces at parse time.
  EXPECT_EQ(oncall.say_firing, "{alertname} on {instance}: {{{count}}}");
  EXPECT_EQ(oncall.say_resolved, "over: {alertname}");
  EXPECT_EQ(oncall.voice, "de");
  ASSERT_EQ(oncall.keys.size(), 3u);
  // The "" entry is star pressed alone, as the KeyEntryNotKeys message describes.
  EXPECT_EQ(oncall.keys.at("").kind, KeyAction::Kind::acknowledge);
  EXPECT_EQ(oncall.keys.at("2").kind, KeyAction::Kind::next);
  EXPECT_EQ(oncall.keys.at("3#").kind, KeyAction::Kind::silence);
  EXPECT_EQ(oncall.keys.at("3#").silence_minutes, 45);
  // What a list leaves out keeps the defaults.
  const dispatch::CallList& ops = r.lists.at("ops");
  // A default-constructed CallList supplies the defaults that ops, which gives only numbers, must
  // keep.
  const dispatch::CallList defaults;
  EXPECT_EQ(ops.rounds, defaults.rounds);
  EXPECT_EQ(ops.gap_s, defaults.gap_s);
  EXPECT_EQ(ops.reack_s, 14400);
  EXPECT_EQ(ops.say_firing, defaults.say_firing);
  // voice is optional and stays unset when the list does not give it.
  EXPECT_FALSE(ops.voice);
  EXPECT_TRUE(ops.keys.empty());

  ASSERT_EQ(r.routes.size(), 2u);
  // A route that matches on labels alone has no receiver, and a heartbeat route has no list.
  EXPECT_FALSE(r.routes[0].receiver);
  EXPECT_EQ(r.routes[0].labels, (std::map<std::string, std::string>{{"alertname", "Watchdog"}}));
  EXPECT_EQ(r.routes[0].heartbeat, "wd");
  EXPECT_FALSE(r.routes[0].list);
  EXPECT_EQ(r.routes[1].receiver, "phone");
  EXPECT_EQ(r.routes[1].labels,
            (std::map<std::string, std::string>{{"team", "db"}, {"severity", "critical"}}));
  EXPECT_EQ(r.routes[1].list, "ops");
  ASSERT_EQ(r.heartbeats.size(), 1u);
  EXPECT_EQ(r.heartbeats[0].name, "wd");
  EXPECT_EQ(r.heartbeats[0].every_s, 300);
  EXPECT_EQ(r.heartbeats[0].list, "ops");
  EXPECT_EQ(r.heartbeats[0].say, "No watchdog.");
}

TEST(GoodFile, AnEmptyFileKeepsEveryDefault) {
  // A file holding only a comment must parse, leaving the database URL unset and the serve options
  // at their defaults.
  const auto loaded = parse_config("# nothing yet\n", "k.toml");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_FALSE(loaded->db_url);
  EXPECT_TRUE(loaded->modems.empty());
  EXPECT_EQ(loaded->lease_s, dispatch::ServeOptions{}.lease_s);
  EXPECT_TRUE(loaded->routing.lists.empty());
}

TEST(CheckConfig, ExitCodesAndTheLineOfTheProblem) {
  Site site;
  const std::string good = site.dir().at("good.toml"), bad = site.dir().at("bad.toml");
  write_file(good, kComplete);
  write_file(bad, kList + "\n[lists.b]\nnumbers = [\"1\"]\nrounds = 99\n");
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string out, err;
  } cases[] = {
      {{"check-config", good}, 0, good + ": ok\n", ""},
      {{"check-config", bad},
       2,
       "",
       "korva-dispatch: " + bad + ":6: lists.b.rounds must be a whole number from 1 to 20\n"},
      {{"check-config", site.dir().at("none.toml")},
       2,
       "",
       "korva-dispatch: cannot read " + site.dir().at("none.toml") +
           ": No such file or directory\n"},
      {{"check-config", site.dir().path()},
       2,
       "",
       "korva-dispatch: cannot read " + site.dir().path() + ": not a file\n"},
      {{"check-config"},
       2,
       "",
       "korva-dispatch: give one configuration FILE\nTry 'korva-dispatch check-config --help' for "
       "more information.\n"},
  };
  // Exit code 0 with "PATH: ok" means valid, and exit code 2 covers a bad file, an unreadable
  // path, a folder and a missing operand.
  for (const auto& c : cases) {
    const Finished f = run(c.args, site.dir().path());
    // The last argument is streamed so that the failing case can be told apart.
    EXPECT_EQ(f.exit_code, c.exit_code) << c.args.back();
    EXPECT_EQ(f.out, c.out);
    EXPECT_EQ(f.err, c.err);
  }
}

// The file the package installs is one serve takes, and the one the manual
// page and the guide show.
TEST(CheckConfig, TheShippedExamplePassesAndIsTheDocumentedOne) {
  // KORVA_SOURCE_DIR is a macro naming the source tree, so the test reads the shipped files in
  // place.
  const std::string source = KORVA_SOURCE_DIR;
  const std::string example = source + "/packaging/korva-dispatch.toml";
  const Finished f = run({"check-config", example}, ".");
  EXPECT_EQ(f.exit_code, 0) << f.err;
  const std::string text = read_file(example);
  ASSERT_FALSE(text.empty());
  // The guide must contain the file byte for byte inside a ```toml fence.
  EXPECT_NE(read_file(source + "/docs/korva-dispatch.md").find("```toml\n" + text + "```\n"),
            std::string::npos)
      << "docs/korva-dispatch.md shows another file";
  // In the manual page every '-' is written "\-".
  std::string page = read_file(source + "/man/korva-dispatch.1");
  // Each pass erases only the backslash at the match; the search then resumes at the remaining
  // '-', so "\-\-" becomes "--".
  for (size_t at = 0; (at = page.find("\\-", at)) != std::string::npos;) page.erase(at, 1);
  // In the man page the file must appear verbatim between .RS and .RE.
  EXPECT_NE(page.find(".RS\n" + text + ".RE\n"), std::string::npos)
      << "man/korva-dispatch.1 shows another file";
}

// The file names the modems, the database and the HTTP address; the command
// line replaces the database and the address.
TEST(ServeConfig, TheOptionsOverrideTheFile) {
  Site site;
  const std::string modem = site.modem("COM1");
  const std::string file_db = site.dir().at("file.db");
  const int port = free_tcp_port();
  const std::string config = site.dir().at("kd.toml");
  // The file points at port 1 and a database of its own; the --http port and the site's --db must
  // win over both, while the modem and grace = 1 come from the file.
  write_file(config, "[http]\nlisten = \"127.0.0.1:1\"\n[database]\nurl = \"sqlite:" + file_db +
                         "\"\n[[modems]]\ndir = \"" + modem + "\"\n[serve]\ngrace = 1\n");
  write_file(site.dir().at("msg"), "m");
  site.script("* $*$\n");
  // The alert is queued before serve starts, so acknowledging it shows that the worker used the
  // file's modem.
  const int64_t id = site.submit({"--call", "5", "--message", site.dir().at("msg")});
  // Site::serve gives --db with the site's database.
  auto worker = site.serve({}, {"--config", config, "--http", "127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(site.wait_state(id, "acknowledged")) << worker->out() << worker->err();
  // The startup line must name the port given on the command line, not port 1 from the file.
  EXPECT_NE(worker->out().find("serving 1 modem(s), HTTP on 127.0.0.1:" + std::to_string(port)),
            std::string::npos)
      << worker->out();
  // file.db is never created, which shows that the file's database URL was not opened.
  EXPECT_FALSE(file_exists(file_db)) << "the file's database is not used";
  // SIGTERM must end serve with exit code 0.
  worker->signal(SIGTERM);
  EXPECT_EQ(worker->wait(30).exit_code, 0);
}

TEST(ServeConfig, ABadFileEndsServeBeforeAnyClaim) {
  Site site;
  const std::string modem = site.modem("COM1");
  write_file(site.dir().at("msg"), "m");
  site.script("* $*$\n");
  const int64_t id = site.submit({"--call", "5", "--message", site.dir().at("msg")});
  const std::string bad = site.dir().at("bad.toml");
  write_file(bad, "[[modems]]\ndir = \"" + modem + "\"\nline_chek = 60\n");
  const struct {
    std::string config;
    std::string err;
  } cases[] = {
      {bad, "korva-dispatch: " + bad + ":3: unknown key modems[1].line_chek\n"},
      {site.dir().at("none.toml"), "korva-dispatch: cannot read " + site.dir().at("none.toml") +
                                       ": No such file or directory\n"},
  };
  for (const auto& c : cases) {
    auto worker = site.serve({}, {"--config", c.config});
    const Finished f = worker->wait(30);
    EXPECT_EQ(f.exit_code, 2);
    EXPECT_EQ(f.err, c.err);
  }
  // After both failed starts the alert is still queued and no call was logged, so the config was
  // rejected before any claim.
  EXPECT_EQ(site.state(id), "queued");
  EXPECT_TRUE(read_call_log(site.log()).empty());
}

}  // namespace
