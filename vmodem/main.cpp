// vmodem: the virtual voice modem as a program, for runs by hand, demos and
// benchmarks. Runs until SIGTERM or SIGINT, then writes its reports.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "vmodem/report.h"
#include "vmodem/script.h"
#include "vmodem/virtual_modem.h"

namespace {

// Exit status 2 marks a bad command line; callers return this value straight from `main`.
int usage() {
  std::fprintf(stderr,
               "usage: vmodem --link PATH [--profile NAME] [--script FILE] [--log FILE] "
               "[--state FILE] [--tx-dir DIR]\n"
               "profiles: default, hash-legacy, host-pcm, vendor-linear, data-only\n");
  return 2;
}

// Creates or truncates the file; false when it could not be opened or the write failed.
bool write_file(const std::string& path, const void* data, size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(f);
}

bool write_text(const std::string& path, const std::string& text) {
  return write_file(path, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::string link, script_path, log_path, state_path, tx_dir, profile;
  // Every option takes a value, so a flag in last place without one, or any unknown flag, ends in
  // usage: "vmodem --link" alone fails at the first check.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string v = argv[++i];
    if (a == "--link")
      link = v;
    else if (a == "--script")
      script_path = v;
    else if (a == "--log")
      log_path = v;
    else if (a == "--state")
      state_path = v;
    else if (a == "--tx-dir")
      tx_dir = v;
    else if (a == "--profile")
      profile = v;
    else
      return usage();
  }
  // `--link` is the only option required.
  if (link.empty()) return usage();

  vmodem::Script script;
  std::string error;
  // Without `--script` the modem runs a default-constructed script.
  if (!script_path.empty() && !vmodem::load_script(script_path, script, error)) {
    std::fprintf(stderr, "vmodem: %s\n", error.c_str());
    return 2;
  }
  // The command line's profile wins over one the script names.
  if (!profile.empty() && !vmodem::find_profile(profile, script.profile)) {
    std::fprintf(stderr, "vmodem: unknown profile %s\n", profile.c_str());
    return usage();
  }

  // The signals are taken by sigwait, so they must be blocked before the
  // modem's thread starts and inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  vmodem::VirtualModem modem(script);
  if (!modem.start(link, &error)) {
    std::fprintf(stderr, "vmodem: %s\n", error.c_str());
    return 1;
  }
  std::printf("vmodem: %s -> %s\n", link.c_str(), modem.device_path().c_str());
  std::fflush(stdout);

  int sig = 0;
  // Returns when either signal arrives; which one it was is not looked at.
  sigwait(&stop_signals, &sig);
  // The reports are read only after the modem has stopped.
  modem.stop();

  bool ok = true;
  // Each report is tried even after an earlier one failed; `ok` stays true only if all succeed.
  if (!log_path.empty()) ok &= write_text(log_path, vmodem::format_command_log(modem.commands()));
  if (!state_path.empty()) ok &= write_text(state_path, vmodem::format_state(modem));
  if (!tx_dir.empty()) {
    const auto txs = modem.transmissions();
    // Files are numbered from 1 in order, so the first transmission is tx_1.raw; receptions hold
    // what was sent, without the closing DLE ETX.
    for (size_t i = 0; i < txs.size(); ++i)
      ok &= write_file(tx_dir + "/tx_" + std::to_string(i + 1) + ".raw", txs[i].bytes.data(),
                       txs[i].bytes.size());
    const auto rxs = modem.receptions();
    for (size_t i = 0; i < rxs.size(); ++i)
      ok &= write_file(tx_dir + "/rx_" + std::to_string(i + 1) + ".raw", rxs[i].sent.data(),
                       rxs[i].sent.size());
  }
  if (!ok) std::fprintf(stderr, "vmodem: could not write a report\n");
  // Exit 0 only when every requested report was written.
  return ok ? 0 : 1;
}
