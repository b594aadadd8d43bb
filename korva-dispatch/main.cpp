// korva-dispatch: alerts that call a list of people over many modems, one
// KORVA run per call, until someone acknowledges.
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "korva-dispatch/commands/cancel.h"
#include "korva-dispatch/commands/check_config.h"
#include "korva-dispatch/commands/command_exit.h"
#include "korva-dispatch/commands/init.h"
#include "korva-dispatch/commands/limit_options.h"
#include "korva-dispatch/commands/open_store.h"
#include "korva-dispatch/commands/options.h"
#include "korva-dispatch/commands/status.h"
#include "korva-dispatch/commands/submit.h"
#include "korva-dispatch/commands/test_call.h"
#include "korva-dispatch/config/config_check.h"
#include "korva-dispatch/config/dispatch_config.h"
#include "korva-dispatch/config/find_program.h"
#include "korva-dispatch/http/http_access.h"
#include "korva-dispatch/http/http_limit_fields.h"
#include "korva-dispatch/serve.h"

#ifndef KORVA_VERSION
// Applies only when the build has not defined KORVA_VERSION.
#define KORVA_VERSION "1.0.0"
#endif

namespace {

using namespace dispatch;

// Printed to stderr with the usage exit when no command is given, and to stdout on --help.
const char* const kUsageText =
    "usage: korva-dispatch COMMAND [OPTIONS]\n"
    "\n"
    "commands:\n"
    "  submit  store an alert: numbers to call in turn until one acknowledges\n"
    "  serve   the worker: makes the calls over one or more modems\n"
    "  status  alerts, their state and every call attempt\n"
    "  cancel  no further call for an alert\n"
    "  init    create the database\n"
    "  check-config  check a configuration file for serve --config\n"
    "  test-call  make one call through a worker and tell how it ended\n"
    "\n"
    "'korva-dispatch COMMAND --help' describes a command; --version prints the version.\n";

// Each help text is printed when a command's parsed arguments include help. An option named in it
// is accepted only if it also appears in that command's OptionSpec in main's table.
const char* const kSubmitHelp =
    "usage: korva-dispatch submit [--db URL] (--call NUMBER)... (--message FILE | --say TEXT)\n"
    "                             [--rounds N] [--gap SECONDS] [--json] [LIMITS]\n"
    "\n"
    "Stores an alert and prints its id. The numbers are called one at a time in the\n"
    "order given until a call is acknowledged with the star key.\n"
    "  --db URL         sqlite:PATH or postgresql://... (default sqlite:korva-dispatch.db)\n"
    "  --call NUMBER    a number to call; repeat for each\n"
    "  --message FILE   the voice message file, stored in the database\n"
    "  --say TEXT       a text rendered by korva-voice for each modem\n"
    "  --rounds N       rounds of calls at most, a round calling each number (default 3)\n"
    "  --gap SECONDS    from the end of one call to the start of the next (default 30)\n"
    "  --json           print {\"id\": N}\n"
    "limits (an alert over one is refused with exit 2):\n"
    "  --max-numbers N  numbers per alert (default 10)\n"
    "  --max-rounds N   rounds per alert (default 20)\n"
    "  --max-say BYTES  length of a text to say (default 1000)\n"
    "  --max-live-alerts N  alerts not yet ended (queued or calling) at most,\n"
    "                   this one included; over it nothing is stored, exit 1\n"
    "                   (default 100)\n";

// Every option listed here has a matching entry in serve's spec, and serve_command applies the
// options over the values of the --config file.
const char* const kServeHelp =
    "usage: korva-dispatch serve [--config FILE] [--db URL] --modem DIR [--modem DIR]...\n"
    "                            [--korva PATH]\n"
    "                            [--http ADDRESS:PORT [--http-token-file FILE] [--health-open]\n"
    "                            [LIMITS]]\n"
    "                            [--lease SECONDS] [--grace SECONDS]\n"
    "                            [--retry-after SECONDS] [--max-call SECONDS] [--keep-days N]\n"
    "\n"
    "Makes the calls that are due, one per modem at a time, until SIGINT or SIGTERM.\n"
    "  --config FILE        the configuration file (TOML; see the manual page): these\n"
    "                       settings and the call lists, routes and heartbeats; an option\n"
    "                       given here replaces the file's value, and --modem the file's\n"
    "                       whole list of modems\n"
    "  --db URL             sqlite:PATH or postgresql://... (default sqlite:korva-dispatch.db)\n"
    "  --modem DIR          a KORVA working directory with a modem.conf (device, prefix,\n"
    "                       coding, rate, environment, line_check); repeat for each modem\n"
    "  --korva PATH         the KORVA program (default: beside this program, then PATH)\n"
    "  --http ADDRESS:PORT  also take alerts and status requests over HTTP; without a\n"
    "                       token file only on a loopback address (127.0.0.1, ::1)\n"
    "  --http-token-file FILE  every request must send 'Authorization: Bearer TOKEN'\n"
    "                       with the token in FILE\n"
    "  --health-open        GET /-/healthy and /-/ready answer without the token\n"
    "  --lease SECONDS      a claimed call's lease, renewed while KORVA runs (default 30)\n"
    "  --grace SECONDS      on SIGINT/SIGTERM, how long running calls may go on before\n"
    "                       KORVA gets the signal (default 10)\n"
    "  --retry-after SECONDS  after a run that reached nobody (no dial tone, a silent\n"
    "                       modem, KORVA not started, the message not prepared), when the\n"
    "                       same call is tried again, on another modem where there is one;\n"
    "                       such runs do not count against the rounds (default 10)\n"
    "  --max-call SECONDS   a KORVA run longer than this is ended: SIGTERM, SIGKILL after\n"
    "                       --grace (default: the longest run the modem's parameters\n"
    "                       file allows)\n"
    "  --keep-days N        finished alerts and their attempts are removed N days after\n"
    "                       their last call; 0 keeps them (default 90)\n"
    "HTTP limits (see the manual page):\n"
    "  --http-max-body BYTES (default 1048576)  --http-max-header-bytes BYTES (16384)\n"
    "  --http-max-headers N (50)  --http-threads N (16)  --http-max-connections N (64)\n"
    "  --http-timeout SECONDS (10)  --max-live-alerts N (100)\n"
    "  --max-numbers N (10)  --max-rounds N (20)  --max-say BYTES (1000)\n";

// check-config takes no options in its spec; FILE arrives as a positional argument.
const char* const kCheckConfigHelp =
    "usage: korva-dispatch check-config FILE\n"
    "\n"
    "Checks a configuration file for 'serve --config': its syntax, that every table and\n"
    "key is known, every value of its type and range, and every list and heartbeat a\n"
    "route names defined. Prints 'FILE: ok' and exits 0, or prints the first problem\n"
    "with its line ('FILE:LINE: ...') and exits 2. The modem folders, the token file and\n"
    "KORVA the file names are checked when serve starts.\n";

// init's only option is --db.
const char* const kInitHelp =
    "usage: korva-dispatch init [--db URL]\n"
    "\n"
    "Creates the database (a SQLite file is made readable by its owner only) or brings\n"
    "its tables up to date. submit, status and cancel need one; serve creates it too.\n"
    "  --db URL   sqlite:PATH or postgresql://... (default sqlite:korva-dispatch.db)\n";

// status accepts --db with a value and --json as a flag; an ID comes as a positional argument.
const char* const kStatusHelp =
    "usage: korva-dispatch status [ID] [--db URL] [--json]\n"
    "\n"
    "Shows one alert, or all, with its state (queued, calling, acknowledged, exhausted,\n"
    "cancelled) and every call attempt.\n"
    "  --db URL   sqlite:PATH or postgresql://... (default sqlite:korva-dispatch.db)\n"
    "  --json     one JSON object for an ID, else a list\n";

// --hang-up is a flag in cancel's spec, and ID is positional.
const char* const kCancelHelp =
    "usage: korva-dispatch cancel ID [--db URL] [--hang-up]\n"
    "\n"
    "No further call is made for the alert; a call in progress ends as it ends.\n"
    "  --db URL    sqlite:PATH or postgresql://... (default sqlite:korva-dispatch.db)\n"
    "  --hang-up   also end the call in progress (within about a second)\n";

// test-call's options are handled in test_call_command.
const char* const kTestCallHelp =
    "usage: korva-dispatch test-call (--config FILE --list NAME | [--db URL] --number NUMBER)\n"
    "                                [--timeout SECONDS]\n"
    "\n"
    "Stores a one-call alert (one round, a test text) and waits for a worker to make\n"
    "the call, then prints one line on how it ended. Exit 0 when it was acknowledged,\n"
    "1 otherwise; after the time-out the alert is cancelled and its call hung up.\n"
    "  --config FILE     the worker's configuration file: its database and call lists\n"
    "  --list NAME       the call list whose first number is called\n"
    "  --db URL          sqlite:PATH or postgresql://... (default: the file's, else\n"
    "                    sqlite:korva-dispatch.db)\n"
    "  --number NUMBER   the number to call (instead of a list's)\n"
    "  --timeout SECONDS how long to wait for the outcome (default 600)\n";

// The modems to serve: those on the command line replace the file's.
std::vector<ModemEntry> modem_entries(const ParsedArgs& args, const DispatchConfig& config) {
  // Any --modem replaces the file's whole list instead of adding to it. A file with three modems
  // and one --modem serves one. Command-line entries get line_check_s 0, which keeps modem.conf's
  // interval.
  const auto dirs = args.values.find("modem");
  if (dirs == args.values.end()) return config.modems;
  std::vector<ModemEntry> entries;
  for (const std::string& dir : dirs->second) entries.push_back({dir, 0});
  return entries;
}

// Order of steps: load the file, take the list's numbers, let --number replace them, read the
// time-out, then open the database.
int test_call_command(const ParsedArgs& args) {
  if (!args.positional.empty())
    return usage_error("unexpected argument '" + args.positional[0] + "'", "test-call");
  // The list's first number from the configuration file, or the one given.
  DispatchConfig config;
  if (const auto path = args.last("config")) {
    auto loaded = load_config(*path);
    if (!loaded) return bad_configuration(loaded.error());
    config = std::move(*loaded);
  }
  std::vector<std::string> numbers;
  if (const auto list = args.last("list")) {
    // Call lists exist only in the configuration file, so --list without --config is a usage
    // error.
    if (!args.last("config")) return usage_error("--list needs --config FILE", "test-call");
    const auto found = config.routing.lists.find(*list);
    if (found == config.routing.lists.end())
      return bad_configuration("no call list '" + *list + "' in " + *args.last("config"));
    numbers = found->second.numbers;
  }
  // --number wins over a --list given alongside it.
  if (const auto number = args.last("number")) numbers = {*number};
  if (numbers.empty())
    return usage_error("give --config FILE --list NAME, or --number NUMBER", "test-call");
  TestCallWait wait;
  if (const auto text = args.last("timeout")) {
    // The time-out is from 1 second to 7 * 86400 = 604800 seconds.
    const auto n = parse_count(*text, 1, 7 * 86400);
    if (!n) return usage_error("--timeout needs a whole number of seconds", "test-call");
    wait.timeout_s = *n;
  }
  // The database is taken from --db first, then the file's db_url, then kDefaultDb.
  const std::string url = args.last("db").value_or(config.db_url.value_or(kDefaultDb));
  const auto db = open_store(url);
  // The outcome is dereferenced, then the database pointer inside it.
  if (!db) return failure(db.error());
  return test_call(**db, numbers, wait, std::cout);
}

int serve_command(const ParsedArgs& args) {
  if (!args.positional.empty())
    return usage_error("unexpected argument '" + args.positional[0] + "'", "serve");
  // The file's values, each replaced by its option where one is given. A
  // configuration that cannot work ends the worker before its first claim
  // (exit 2): otherwise every alert it takes would be spent on runs that
  // reach nobody.
  DispatchConfig config;
  if (const auto path = args.last("config")) {
    auto loaded = load_config(*path);
    if (!loaded) return bad_configuration(loaded.error());
    config = std::move(*loaded);
  }
  ServeOptions options;
  // Same precedence as in test-call: --db, then the file's db_url, then kDefaultDb.
  options.db_url = args.last("db").value_or(config.db_url.value_or(kDefaultDb));
  const std::vector<ModemEntry> entries = modem_entries(args, config);
  if (entries.empty())
    return usage_error("give at least one --modem DIR (or [[modems]] in the --config file)",
                       "serve");
  std::set<std::string> devices;
  for (const ModemEntry& entry : entries) {
    // For each modem: read modem.conf, apply the file's interval, refuse duplicates, check the
    // folder, then keep it. The first failure ends serve with the configuration exit.
    const auto conf = read_modem_conf(entry.dir);
    if (!conf) return bad_configuration(conf.error());
    ModemConf modem = *conf;
    // The file's interval, where it gives one, over modem.conf's.
    if (entry.line_check_s > 0) modem.line_check_s = entry.line_check_s;
    // Two slots on one device would make two calls on one line at once.
    if (!devices.insert(modem.dir + "\n" + modem.device).second)
      return bad_configuration("modem " + entry.dir + " is given twice");
    if (const auto checked = check_modem_folder(modem); !checked)
      return bad_configuration(checked.error());
    options.modems.push_back(modem);
  }
  // Each entry names a member of ServeOptions and of DispatchConfig by pointer-to-member. The
  // file's value is copied first, and an option given on the command line replaces it once
  // parse_count accepts it between min and max.
  for (const ServeNumber& number : serve_numbers()) {
    options.*(number.in_options) = config.*(number.in_config);
    if (const auto text = args.last(number.option)) {
      const auto n = parse_count(*text, number.min, number.max);
      if (!n)
        return usage_error(std::string("--") + number.option + " needs a whole number of seconds",
                           "serve");
      options.*(number.in_options) = *n;
    }
  }
  // --korva wins over the file's korva. A path given either way must resolve, or serve stops
  // instead of searching. With neither, find_program searches.
  if (const auto korva = args.last("korva") ? args.last("korva") : config.korva) {
    const auto resolved = resolve_program(*korva);
    if (!resolved) return bad_configuration(resolved.error());
    options.programs.korva = *resolved;
  } else if (const auto found = find_program("korva")) {
    options.programs.korva = *found;
  } else {
    return bad_configuration(
        "korva not found beside korva-dispatch nor on the PATH; give --korva PATH");
  }
  // Both programs are optional here. Without korva-voice, the HTTP API refuses alerts with 'say'.
  options.programs.korva_voice = find_program("korva-voice");
  options.programs.korva_probe = find_program("korva-probe");
  // korva-probe is required only when some modem has a line-check interval above zero.
  for (const ModemConf& modem : options.modems)
    if (modem.line_check_s > 0 && !options.programs.korva_probe)
      return bad_configuration(modem.dir +
                               ": the modem asks for line checks; korva-probe, which makes them, "
                               "was found neither beside korva-dispatch nor on the PATH");
  // Limits start from the file. read_limits overwrites the fields given as options and returns a
  // reason when a value is bad.
  options.http.limits = config.limits;
  if (const auto why = read_limits(args, http_limit_fields(options.http.limits)))
    return usage_error(*why, "serve");
  // An empty address means no HTTP listener.
  options.http.address_port = args.last("http").value_or(config.http_listen.value_or(""));
  // Either the file or the flag turns open health on. Only the flag is refused when there is no
  // --http.
  options.http.health_open = config.health_open || args.has("health-open");
  if (args.has("health-open") && options.http.address_port.empty())
    return usage_error("--health-open needs --http", "serve");
  // The token file comes from the option first, then the file. Without a token, an address that
  // parses must be loopback; an address that does not parse skips that check here.
  if (const auto file =
          args.last("http-token-file") ? args.last("http-token-file") : config.token_file) {
    if (options.http.address_port.empty())
      return usage_error("--http-token-file needs --http", "serve");
    auto token = BearerToken::from_file(*file);
    if (!token) return usage_error(token.error(), "serve");
    options.http.token = *token;
  } else if (const auto address = parse_listen_address(options.http.address_port);
             address && !is_loopback(address->host)) {
    // Anyone who reaches the port could make the modems call any number.
    return usage_error("--http " + options.http.address_port +
                           " is not a loopback address: give --http-token-file FILE, or listen "
                           "on 127.0.0.1 or ::1 (behind a TLS reverse proxy for remote clients)",
                       "serve");
  }
  // The same routing goes to the worker and to the HTTP API.
  options.routing = config.routing;
  options.http.routing = config.routing;
  return serve(options);
}

// The first word of the command line selects an entry by name. spec lists the options taking a
// value, then the flags, and run gets the parsed rest.
struct Command {
  const char* name;
  const char* help;
  OptionSpec spec;
  int (*run)(const ParsedArgs&);
};

}  // namespace

int main(int argc, char** argv) {
  // argv[0] is dropped, so args[0] is the command.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::cerr << kUsageText;
    return kUsage;
  }
  // --version and --help are recognised only as the first argument.
  if (args[0] == "--version") {
    std::cout << "korva-dispatch " << KORVA_VERSION << "\n";
    return kOk;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::cout << kUsageText;
    return kOk;
  }
  const std::vector<Command> commands = {
      {"submit",
       kSubmitHelp,
       {{"db", "call", "message", "say", "rounds", "gap", "max-numbers", "max-rounds", "max-say",
         "max-live-alerts"},
        {"json"}},
       submit_command},
      {"serve",
       kServeHelp,
       {{"config",
         "db",
         "modem",
         "korva",
         "http",
         "lease",
         "grace",
         "http-token-file",
         "http-max-body",
         "http-max-header-bytes",
         "http-max-headers",
         "http-threads",
         "http-max-connections",
         "http-timeout",
         "max-live-alerts",
         "max-numbers",
         "max-rounds",
         "max-say",
         "retry-after",
         "max-call",
         "keep-days"},
        {"health-open"}},
       serve_command},
      {"check-config", kCheckConfigHelp, {{}, {}}, check_config_command},
      {"status", kStatusHelp, {{"db"}, {"json"}}, status_command},
      {"cancel", kCancelHelp, {{"db"}, {"hang-up"}}, cancel_command},
      {"init", kInitHelp, {{"db"}, {}}, init_command},
      {"test-call",
       kTestCallHelp,
       {{"config", "list", "db", "number", "timeout"}, {}},
       test_call_command},
  };
  for (const Command& c : commands) {
    if (args[0] != c.name) continue;
    // Only the arguments after the command name are parsed against its spec.
    auto parsed = parse_args({args.begin() + 1, args.end()}, c.spec);
    if (auto* why = std::get_if<std::string>(&parsed)) return usage_error(*why, c.name);
    const ParsedArgs& p = std::get<ParsedArgs>(parsed);
    // Help is checked after parsing, so a bad option next to --help gives a usage error instead of
    // the help text.
    if (p.has("help")) {
      std::cout << c.help;
      return kOk;
    }
    // An exception escaping a command becomes the failure exit with its message.
    try {
      return c.run(p);
    } catch (const std::exception& e) {
      return failure(e.what());
    }
  }
  // A usage error with an empty command name, since no command matched.
  return usage_error("unknown command '" + args[0] +
                         "' (submit, serve, status, cancel, init, check-config, test-call)",
                     "");
}
