#pragma once
// A worker run in a child of the test process, for what the command line
// cannot give it (call lists, heartbeats, the Alertmanager URL): the options
// are handed over as they are.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "korva-dispatch/serve.h"

namespace dispatch_test {

class ForkedWorker {
 public:
  // `env` ("NAME=VALUE") is added to the child's environment; its output
  // goes to `log_path`.
  ForkedWorker(const dispatch::ServeOptions& options, const std::string& cwd,
               const std::vector<std::string>& env, const std::string& log_path) {
    std::cout.flush();
    std::cerr.flush();
    pid_ = fork();
    if (pid_ != 0) return;
    if (chdir(cwd.c_str()) != 0) _exit(120);
    for (const std::string& e : env) {
      const auto eq = e.find('=');
      setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    const int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
    }
    const int code = dispatch::serve(options);
    std::cout.flush();
    std::cerr.flush();
    _exit(code);
  }
  ForkedWorker(const ForkedWorker&) = delete;
  ForkedWorker& operator=(const ForkedWorker&) = delete;
  ~ForkedWorker() { stop(); }

  // SIGTERM, then SIGKILL when it has not ended within 30 s; its exit code
  // (128 + signal when a signal ended it).
  int stop() {
    if (pid_ <= 0) return code_;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int waited = 0; waited < 3000; ++waited) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) return done(status);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    return done(status);
  }

 private:
  int done(int status) {
    pid_ = -1;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return code_;
  }
  pid_t pid_ = -1;
  int code_ = -1;
};

}  // namespace dispatch_test
