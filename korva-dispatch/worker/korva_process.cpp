#include "korva-dispatch/worker/korva_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "korva-dispatch/alert/marker.h"
#include "korva-dispatch/base/durable_file.h"
#include "korva-dispatch/base/read_file.h"
#include "korva-dispatch/worker/child_env.h"

namespace dispatch {
namespace {

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

std::string exchange_path(const ModemConf& modem) { return modem.dir + "/korvin_" + modem.device; }
std::string completion_path(const ModemConf& modem) {
  return modem.dir + "/korvin2_" + modem.device;
}

Outcome<pid_t> spawn(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, const std::string& log_path,
                     const std::vector<std::string>& env) {
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return Failure{"cannot start " + program};
  if (pid > 0) return pid;
  // Only async-signal-safe calls from here: the HTTP threads may hold locks.
  setpgid(0, 0);
  // A worker killed outright takes its call down with it: the call's lease
  // then runs out and another worker retries it, never while this one still
  // holds the line.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGCHLD, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  if (chdir(cwd.c_str()) != 0) _exit(127);
  const int in = open("/dev/null", O_RDONLY);
  const int out = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in >= 0) dup2(in, 0);
  if (out >= 0) {
    dup2(out, 1);
    dup2(out, 2);
  }
  // Nothing of the worker's beyond 0-2: not its database, its modem locks
  // or the HTTP sockets (a KORVA that outlives the worker must not keep a
  // port in use or a client waiting).
  if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
    for (int fd = 3; fd < 65536; ++fd) close(fd);
  execve(program.c_str(), argv.data(), envp.data());
  _exit(127);
}

Outcome<void> prepare_call(const ModemConf& modem, const Claim& claim) {
  if (unlink(completion_path(modem).c_str()) != 0 && errno != ENOENT)
    return Failure{"cannot remove " + completion_path(modem)};
  if (claim.message) {
    // KORVA never reads half a message, nor one a power loss took back.
    // The mode is the one the folder's other files get (umask applied).
    if (!write_durably(exchange_path(modem), *claim.message, 0666))
      return Failure{"cannot write " + exchange_path(modem)};
    return {};
  }
  if (unlink(exchange_path(modem).c_str()) != 0 && errno != ENOENT)
    return Failure{"cannot remove " + exchange_path(modem)};
  return {};
}

Outcome<pid_t> start_render(const ModemConf& modem, const Claim& claim, const Programs& programs) {
  if (!programs.korva_voice) return Failure{"korva-voice not found"};
  if (modem.coding.empty())
    return Failure{modem.dir + "/modem.conf has no 'coding' for korva-voice"};
  // The text after "--": one that starts with dashes is still a text.
  std::vector<std::string> args = {"say", "--coding", modem.coding};
  if (!modem.rate.empty()) {
    args.push_back("--rate");
    args.push_back(modem.rate);
  }
  if (claim.voice) {
    args.push_back("--voice");
    args.push_back(*claim.voice);
  }
  args.insert(args.end(), {"--", claim.say.value_or(""), "korvin_" + modem.device});
  const auto pid =
      spawn(*programs.korva_voice, args, modem.dir,
            modem.dir + "/korva-voice_" + modem.device + ".log", child_environment(modem));
  if (!pid) return Failure{"cannot start korva-voice"};
  return pid;
}

Outcome<void> render_result(const ModemConf& modem, int wait_status) {
  if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0 || !exists(exchange_path(modem)))
    return Failure{"korva-voice could not render the message (see korva-voice_" + modem.device +
                   ".log)"};
  return {};
}

Outcome<pid_t> start_korva(const ModemConf& modem, const Claim& claim, const Programs& programs) {
  return spawn(programs.korva, {modem.argument_string(), claim.number}, modem.dir,
               modem.dir + "/korva_" + modem.device + ".log", child_environment(modem));
}

RunLeft read_run(const ModemConf& modem, int wait_status) {
  RunLeft left;
  if (WIFEXITED(wait_status))
    left.exit_code = WEXITSTATUS(wait_status);
  else if (WIFSIGNALED(wait_status))
    left.exit_code = 128 + WTERMSIG(wait_status);
  // Without the completion file the exchange file is not final.
  if (exists(completion_path(modem))) {
    if (const auto bytes = read_file(exchange_path(modem)))
      left.marker = marker_from_exchange(*bytes);
  }
  return left;
}

}  // namespace dispatch
