#include "tests/support/dispatch_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "korva-dispatch/store/schema.h"
#include "tests/support/params_file.h"

namespace dispatch_test {

namespace fs = std::filesystem;

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string stand_in_korva_voice(const TempDir& dir, const std::string& script) {
  const std::string bin = dir.at("bin");
  // The mkdir result is not checked, so a second call for the same dir simply overwrites the
  // script.
  mkdir(bin.c_str(), 0755);
  write_file(bin + "/korva-voice", script);
  chmod((bin + "/korva-voice").c_str(), 0755);
  return bin;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string make_modem(const std::string& parent, const std::string& device,
                       const std::string& prefix, const std::string& extra_conf) {
  const std::string dir = parent + "/" + device;
  fs::create_directories(dir);
  // extra_conf is appended verbatim after the fixed lines, which end with a newline, so it can add
  // whole "key = value" lines.
  write_file(dir + "/modem.conf", "# test modem\ndevice = " + device + "\nprefix = " + prefix +
                                      "\ncoding = ulaw\nrate = 8000\n"
                                      "environment = STAND_IN_SCRIPT STAND_IN_LOG STAND_IN_FDS\n" +
                                      extra_conf);
  write_file(dir + "/params_" + device, testkit::Params{}.text());
  return dir;
}

Finished run(const std::vector<std::string>& args, const std::string& cwd,
             const std::vector<std::string>& env) {
  Child c(dispatch_bin(), args, cwd, env);
  return c.wait(60);
}

int free_tcp_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The address is zeroed, so sin_port is 0 and bind lets the kernel choose a free port.
  // getsockname reads the choice back, and closing the socket leaves the port free but unreserved.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t size = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
  close(fd);
  return ntohs(addr.sin_port);
}

bool wait_until(const std::function<bool()>& done, double timeout_s) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  // done runs before the deadline check, so even a zero timeout gets one call.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::vector<LoggedCall> read_call_log(const std::string& path) {
  std::vector<LoggedCall> calls;
  std::istringstream in(read_file(path));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    LoggedCall c;
    // Each line needs seven whitespace-separated fields, and args is read as a single word. Lines
    // that fail to parse are skipped.
    if (f >> c.start_ms >> c.end_ms >> c.device >> c.number >> c.message_bytes >> c.fnv >> c.args)
      calls.push_back(c);
  }
  return calls;
}

namespace {

// Runs a command (no shell) and returns its exit code and output.
std::pair<int, std::string> command(const std::vector<std::string>& args) {
  TempDir dir;
  // Runs in a throwaway folder, so nothing the command writes lands in the caller's directory.
  Child c(args[0], {args.begin() + 1, args.end()}, dir.path());
  const Finished f = c.wait(120);
  return {f.exit_code, f.out + f.err};
}

std::vector<std::string> as_user(const std::string& user, std::vector<std::string> args) {
  if (user.empty()) return args;
  args.insert(args.begin(), {"/usr/sbin/runuser", "-u", user, "--"});
  return args;
}

}  // namespace

PgCluster::PgCluster() {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec))
    if (file_exists((e.path() / "bin/initdb").string())) found.push_back(e.path() / "bin");
  if (found.empty()) {
    skip_reason_ =
        "PostgreSQL server binaries not found under /usr/lib/postgresql/*/bin "
        "(scripts/install_deps.sh installs them)";
    return;
  }
  std::sort(found.begin(), found.end());
  bin_ = found.back().string();
  // PostgreSQL refuses to run as root.
  if (geteuid() == 0) {
    run_as_ = "postgres";
    if (command({"/usr/bin/id", "-u", run_as_}).first != 0) {
      skip_reason_ = "running as root and there is no postgres user to run the server";
      return;
    }
    // The server runs as postgres, which must be able to enter and own the folder holding its data
    // and socket.
    chmod(dir_.path().c_str(), 0755);
    command({"/bin/chown", "-R", run_as_, dir_.path()});
  }
  const std::string data = dir_.at("data");
  auto [rc, text] = command(as_user(run_as_, {bin_ + "/initdb", "-D", data, "-A", "trust", "-U",
                                              "postgres", "--no-sync", "-E", "UTF8"}));
  if (rc != 0) {
    skip_reason_ = "initdb failed: " + text;
    return;
  }
  static int clusters = 0;
  // Mixing the process id with a per-process counter spreads clusters over ports 20000 to 39999.
  // For example, pid 1000 gets 27000 for its first cluster and 27001 for its second. With
  // listen_addresses empty, the port only names the Unix socket file.
  port_ = std::to_string(20000 + (getpid() * 7 + clusters++) % 20000);
  if (const std::string why = start(); !why.empty()) {
    skip_reason_ = why;
    return;
  }
  url_ = "postgresql:///postgres?host=" + dir_.path() + "&port=" + port_ + "&user=postgres";
}

std::string PgCluster::start() {
  const auto [rc, text] =
      command(as_user(run_as_, {bin_ + "/pg_ctl", "-D", dir_.at("data"), "-l",
                                dir_.at("server.log"), "-w", "-t", "60", "-o",
                                "-c listen_addresses='' -k " + dir_.path() + " -p " + port_ +
                                    " -c fsync=off -c max_connections=200",
                                "start"}));
  // The server log is appended so that the skip reason shows why the server would not come up.
  if (rc != 0) return "pg_ctl start failed: " + text + read_file(dir_.at("server.log"));
  started_ = true;
  return "";
}

void PgCluster::stop() {
  if (!started_) return;
  // Immediate mode stops without a clean shutdown, as a crash would, and -w waits until the server
  // is gone.
  command(
      as_user(run_as_, {bin_ + "/pg_ctl", "-D", dir_.at("data"), "-m", "immediate", "-w", "stop"}));
  started_ = false;
}

PgCluster::~PgCluster() { stop(); }

namespace {

// The tests' own connections wait longer than the program's 5 s: on a loaded
// machine the server has taken longer than that to start a connection's backend.
std::string patient(const std::string& url) {
  // Only postgresql URLs that set no connect_timeout get one. For example,
  // "...?host=/tmp/d&port=27000&user=postgres" gains "&connect_timeout=60", while sqlite URLs pass
  // unchanged.
  if (url.rfind("postgresql:", 0) != 0 || url.find("connect_timeout=") != std::string::npos)
    return url;
  return url + (url.find('?') == std::string::npos ? "?" : "&") + "connect_timeout=60";
}

}  // namespace

std::string PgCluster::new_database(const std::string& name) {
  auto db = ok(dispatch::open_db(patient(url_)));
  db->query("DROP DATABASE IF EXISTS " + name);
  db->query("CREATE DATABASE " + name);
  std::string url = url_;
  url.replace(url.find("/postgres?"), 10, "/" + name + "?");
  return url;
}

std::unique_ptr<dispatch::Db> open_migrated(const std::string& url) {
  auto db = ok(dispatch::open_db(patient(url)));
  ok(dispatch::migrate(*db));
  return db;
}

PgCluster& shared_cluster() {
  // Built on the first call and destroyed at process exit, which stops its server.
  static PgCluster cluster;
  return cluster;
}

const std::string& dispatch_bin() {
  static const std::string bin = DISPATCH_BIN;
  return bin;
}
const std::string& stand_in_bin() {
  static const std::string bin = STAND_IN_KORVA_BIN;
  return bin;
}

}  // namespace dispatch_test
