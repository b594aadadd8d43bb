#include "tests/support/dispatch_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "korva-dispatch/schema.h"

namespace dispatch_test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "dispatch-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  if (std::getenv("DISPATCH_KEEP")) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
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
  write_file(dir + "/modem.conf", "# test modem\ndevice = " + device + "\nprefix = " + prefix +
                                      "\ncoding = ulaw\nrate = 8000\n"
                                      "environment = STAND_IN_SCRIPT STAND_IN_LOG STAND_IN_FDS\n" +
                                      extra_conf);
  write_file(dir + "/params_" + device,
             "60\n1\nNO\n3\n-\nNO_STAR=NO\nSTANDARD\nNOCODE*\n-\n-IF=NO\nTONE=NO\n");
  return dir;
}

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::string& cwd, const std::vector<std::string>& env) {
  static int serial = 0;
  const std::string stem =
      cwd + "/.child" + std::to_string(getpid()) + "_" + std::to_string(++serial);
  out_path_ = stem + ".out";
  err_path_ = stem + ".err";
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ != 0) return;
  if (chdir(cwd.c_str()) != 0) _exit(127);
  for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
  const int in = open("/dev/null", O_RDONLY);
  const int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  execv(argv[0], argv.data());
  _exit(127);
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  std::remove(out_path_.c_str());
  std::remove(err_path_.c_str());
}

bool Child::running() {
  if (reaped_ || pid_ <= 0) return false;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

void Child::signal(int signo) {
  if (running()) kill(pid_, signo);
}

Finished Child::wait(double timeout_s) {
  if (!wait_until([&] { return !running(); }, timeout_s) && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    reaped_ = true;
  }
  Finished f;
  if (WIFEXITED(status_)) f.exit_code = WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) f.term_signal = WTERMSIG(status_);
  f.out = read_file(out_path_);
  f.err = read_file(err_path_);
  return f;
}

std::string Child::out() const { return read_file(out_path_); }

Finished run(const std::vector<std::string>& args, const std::string& cwd,
             const std::vector<std::string>& env) {
  Child c(dispatch_bin(), args, cwd, env);
  return c.wait(60);
}

bool wait_until(const std::function<bool()>& done, double timeout_s) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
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
    if (f >> c.start_ms >> c.end_ms >> c.device >> c.number >> c.message_bytes >> c.fnv >> c.args)
      calls.push_back(c);
  }
  return calls;
}

namespace {

// Runs a command (no shell) and returns its exit code and output.
std::pair<int, std::string> command(const std::vector<std::string>& args) {
  TempDir dir;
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
  if (rc != 0) return "pg_ctl start failed: " + text + read_file(dir_.at("server.log"));
  started_ = true;
  return "";
}

void PgCluster::stop() {
  if (!started_) return;
  command(
      as_user(run_as_, {bin_ + "/pg_ctl", "-D", dir_.at("data"), "-m", "immediate", "-w", "stop"}));
  started_ = false;
}

PgCluster::~PgCluster() { stop(); }

std::string PgCluster::new_database(const std::string& name) {
  auto db = ok(dispatch::open_db(url_));
  db->query("DROP DATABASE IF EXISTS " + name);
  db->query("CREATE DATABASE " + name);
  std::string url = url_;
  url.replace(url.find("/postgres?"), 10, "/" + name + "?");
  return url;
}

std::unique_ptr<dispatch::Db> open_migrated(const std::string& url) {
  auto db = ok(dispatch::open_db(url));
  ok(dispatch::migrate(*db));
  return db;
}

PgCluster& shared_cluster() {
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
