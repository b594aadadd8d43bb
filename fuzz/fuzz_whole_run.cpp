// Whole KORVA runs through the program's entry, on virtual time, against the
// virtual modem's engine following a far-end script, with real files in a
// working directory of their own. After each run it checks what every run must
// leave behind: its exit code, the exchange and completion files and their
// order, the line released, an end within a bound of the run's own time, no
// descriptor left open (memory is LeakSanitizer's).
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/whole_run/modem_port.h"
#include "fuzz/whole_run/run_clock.h"
#include "fuzz/whole_run/run_input.h"
#include "korva/core/console_text.h"
#include "korva/core/run_config.h"
#include "korva/core/voice_buffer.h"
#include "korva/run/entry.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "vmodem/script.h"

using namespace korva;

namespace {

using wholerun::RunInput;

// How long a recording run may wait for a call that does not come, and end.
constexpr int64_t kNoCallMs = 40'000;

// The working directory, entered once, and a watch on what happens in it.
struct Workdir {
  std::string path;
  int events = -1;
};

Workdir& workdir() {
  static Workdir* w = [] {
    auto* d = new Workdir;
    char tmpl[] = "/dev/shm/korva-whole-run-XXXXXX";
    char fallback[] = "/tmp/korva-whole-run-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) dir = mkdtemp(fallback);
    if (!dir || chdir(dir) != 0) std::abort();
    d->path = dir;
    d->events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (d->events < 0 || inotify_add_watch(d->events, ".",
                                           IN_CREATE | IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE |
                                               IN_MODIFY | IN_DELETE) < 0)
      std::abort();
    std::atexit([] { rmdir(workdir().path.c_str()); });
    return d;
  }();
  return *w;
}

// Directory listings through handles opened once and rewound: opening them for
// every listing would add to each run's system calls for nothing.
DIR* kept_directory(const char* path) {
  DIR* d = opendir(path);
  if (!d) std::abort();
  return d;
}

std::vector<std::string> names_in_workdir() {
  static DIR* const d = kept_directory(".");
  rewinddir(d);
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The runs' voice buffer, lent to each run in turn: half a megabyte allocated
// and cleared for every input would cost more than most runs do.
std::vector<uint8_t>& voice_storage() {
  static auto* storage = new std::vector<uint8_t>(kVoiceStorage, 0);
  return *storage;
}

void empty_workdir() {
  for (const std::string& n : names_in_workdir()) unlink(n.c_str());
}

// Counts this process's descriptors; the listing's own handle counts in both.
int open_descriptors() {
  static DIR* const d = kept_directory("/proc/self/fd");
  rewinddir(d);
  int n = 0;
  while (readdir(d)) ++n;
  return n;
}

struct FileEvent {
  uint32_t mask;
  std::string name;
};

// Everything the watch has seen since the last call; `overflow` when events were lost.
std::vector<FileEvent> file_events(bool& overflow) {
  std::vector<FileEvent> out;
  alignas(inotify_event) char buf[16384];
  for (;;) {
    const ssize_t n = read(workdir().events, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      if (e->mask & IN_Q_OVERFLOW) overflow = true;
      out.push_back({e->mask, e->len ? std::string(e->name) : std::string()});
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  return out;
}

bool write_file(const std::string& name, const std::string& bytes) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

bool read_file(const std::string& name, std::string& bytes) {
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return false;
  bytes.clear();
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  std::fclose(f);
  return true;
}

// The exchange file as the checks need it: whole when it may be a marker,
// otherwise its size and last two bytes (a recording reaches half a megabyte,
// and reading it whole after every run would cost more than the run).
struct ExchangeFile {
  size_t size = 0;
  std::string text;  // the whole file, or its last two bytes
};

std::optional<ExchangeFile> read_exchange(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  ExchangeFile f;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    f.size = static_cast<size_t>(st.st_size);
    const size_t keep = f.size <= 1024 ? f.size : 2;
    f.text.resize(keep);
    if (pread(fd, f.text.data(), keep, static_cast<off_t>(f.size - keep)) !=
        static_cast<ssize_t>(keep))
      f.text.clear();
  }
  close(fd);
  return f;
}

std::map<std::string, std::string> snapshot() {
  std::map<std::string, std::string> files;
  for (const std::string& n : names_in_workdir()) read_file(n, files[n]);
  return files;
}

bool is_marker(const std::string& s) {
  if (s.size() < 3 || s[0] != '$' || s[s.size() - 2] != '$' || s.back() != '\n') return false;
  const std::string body = s.substr(1, s.size() - 3);
  for (const char* fixed : {"A", "B", "C", "D", "E", "G", "b"})
    if (body == fixed) return true;
  return std::all_of(body.begin(), body.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '#' || c == '*'; });
}

// The run's settings as the program reads them from `params`, the parameters
// file's text (read from memory: the program itself reads the file).
void read_settings(const std::vector<std::string>& args, const std::string& params,
                   RunConfig& cfg) {
  decode_argument_string(args[0], cfg);
  std::vector<std::string> lines;
  std::FILE* f =
      params.empty() ? nullptr : fmemopen(const_cast<char*>(params.data()), params.size(), "r");
  for (int i = 0; i < 11; ++i) lines.push_back(f ? read_params_line(f) : std::string());
  if (f) std::fclose(f);
  apply_params_lines(lines, cfg);
  build_device_paths(cfg);
}

// Keys the far end can press, each of which may start a fresh key time limit.
int64_t scripted_keys(const vmodem::Script& s) {
  int64_t n = 0;
  for (const vmodem::Event& e : s.events) n += static_cast<int64_t>(e.action.codes.size());
  for (const auto& r : s.receptions) n += r.second.event ? 1 : 0;
  return n;
}

struct Expect {
  enum class Kind { usage, no_params, run } kind = Kind::run;
  RunConfig cfg;
  bool playing = false;
  int64_t wait_s = 0;  // one reply wait, its pause included
  int passes = 0;
  int64_t bound_ms = 0;
  size_t max_commands = 0;
};

// Command lines of the program's own, and those the modem took from message
// data: a transmit start left without CONNECT still streams the message (the
// modem's silence shows in the waits after it), so a modem that stayed in
// command mode reads any "AT...\r" in the voice data as a command line. Those
// are bounded by the data, not by the run's settings.
size_t command_lines(const wholerun::ModemPort& modem, bool from_message) {
  size_t n = 0;
  const auto& lines = modem.lines();
  for (size_t i = 0; i < lines.size(); ++i)
    n += !lines[i].text.empty() && modem.line_from_message(i) == from_message ? 1 : 0;
  return n;
}

size_t commands_sent(const wholerun::ModemPort& modem) { return command_lines(modem, false); }

[[noreturn]] void fail(const char* what, const std::string& detail, const std::string& console,
                       const wholerun::ModemPort& modem) {
  std::fprintf(stderr, "\n==== whole run: %s\n%s\n---- console (end)\n%s\n---- commands\n", what,
               detail.c_str(),
               console.substr(console.size() > 3000 ? console.size() - 3000 : 0).c_str());
  const auto& lines = modem.lines();
  for (size_t i = lines.size() > 60 ? lines.size() - 60 : 0; i < lines.size(); ++i)
    std::fprintf(stderr, "%lld %s%s\n", static_cast<long long>(lines[i].ms),
                 modem.line_from_message(i) ? "(message data) " : "", lines[i].text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  workdir();
  // Built afresh for each run: what one run allocates is freed by its end, so
  // that libFuzzer sees no growth to look into for leaks.
  wholerun::RunClock clock;
  wholerun::ModemPort modem(clock);
  platform::StringConsole console;

  RunInput in;
  if (!wholerun::parse_run_input(std::string(reinterpret_cast<const char*>(data), size), in))
    return -1;
  vmodem::Script script;
  std::string script_error;
  if (!vmodem::parse_script(in.script, script, script_error)) return -1;

  // What the controlling application prepared.
  const std::string device = wholerun::device_of(in);
  if (in.has_params && wholerun::plain_file_name("params_" + device))
    write_file("params_" + device, in.params);
  // The parameters file as written last: a file section may name it too.
  std::optional<std::string> params_text;
  if (in.has_params) params_text = in.params;
  for (const auto& [name, bytes] : in.files) {
    if (wholerun::plain_file_name(name)) write_file(name, bytes);
    if (name == "params_" + device) params_text = bytes;
  }

  Expect ex;
  if (in.args.empty() || in.args[0].size() < static_cast<size_t>(kArgumentMinLength)) {
    ex.kind = Expect::Kind::usage;
  } else if (!params_text || !wholerun::plain_file_name("params_" + device)) {
    ex.kind = Expect::Kind::no_params;
  } else {
    read_settings(in.args, *params_text, ex.cfg);
    // Settings whose runs last for days of virtual time buy nothing.
    if (ex.cfg.call_timeout_s > 300 || ex.cfg.play_budget > 8) {
      empty_workdir();
      return -1;
    }
    ex.playing = in.args.size() >= 2;
    ex.wait_s = std::max({15, ex.cfg.call_timeout_s, 20}) + 3;
    ex.passes = std::max(ex.cfg.play_budget, 0) + 2;
    // Bring-up, the call or recording set-up, two line releases (the end and
    // an interrupt during it), and each pass of the message loop with its
    // read-back; every key may start a fresh key time limit.
    const int64_t waits = 40 + int64_t{ex.passes} * 24;
    // A recording run waits for its call as long as the far end lets it ring.
    const int64_t call_wait_ms =
        script.ring.enabled ? int64_t{script.ring.delay_ms} + script.ring.interval_ms : 0;
    ex.bound_ms =
        (waits * ex.wait_s + 12 + scripted_keys(script) * 25) * 1000 + call_wait_ms + kNoCallMs;
    ex.max_commands = 40 + static_cast<size_t>(ex.passes) * 14;
  }
  const std::map<std::string, std::string> before =
      ex.kind == Expect::Kind::run ? std::map<std::string, std::string>{} : snapshot();

  bool overflow = false;
  file_events(overflow);
  overflow = false;
  modem.reset(script);
  modem.mark_message_data(voice_storage().data(), voice_storage().size());
  const int descriptors = open_descriptors();
  int code = 0;
  {
    platform::InterruptWatch watch;
    auto last_command = [&]() -> std::string {
      const auto& lines = modem.lines();
      for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (!it->text.empty()) return it->text;
      return "";
    };
    // A recording run waits for a call as long as none comes: there the
    // operator ends it, as the only way out.
    auto waiting_for_call = [&] {
      if (ex.kind != Expect::Kind::run || ex.playing || ex.cfg.local_mode) return false;
      const std::string last = last_command();
      return last == "AT +FCLASS=0\r" || last == "AT L2\r";
    };
    clock.start_run(watch, in.stop_ms, ex.bound_ms, [&] {
      if (!clock.stop_came() && waiting_for_call()) {
        clock.stop_now();
        clock.extend_bound(ex.wait_s * 4 * 1000 + 10'000);
        return;
      }
      fail("the run did not end within its bound",
           "own time " + std::to_string(clock.own_ms()) + " ms, bound " +
               std::to_string(ex.bound_ms) + " ms",
           console.out_text, modem);
    });
    // When no call comes, the operator gives up waiting a minute after the far
    // end could have rung at the latest.
    clock.tick(5000, [&] {
      if (clock.stop_came() || !waiting_for_call()) return;
      if (clock.now_ms() - modem.lines().back().ms > script.ring.delay_ms + kNoCallMs / 2)
        clock.stop_now();
    });
    code = korva_run(in.args, console, clock, modem, watch, &voice_storage());
  }
  // The program leaves the port open at its end; the next run opens it afresh.
  const bool port_reaches_modem = modem.opens() > 0 && modem.host_alive();
  modem.close();
  const std::vector<FileEvent> events = file_events(overflow);
  const std::string& out = console.out_text;

  if (open_descriptors() != descriptors)
    fail("descriptors left open", std::to_string(open_descriptors() - descriptors), out, modem);
  // The exchange file as the run left it, read once for the checks and the report.
  const std::optional<ExchangeFile> file =
      ex.kind == Expect::Kind::run ? read_exchange(ex.cfg.exchange_path) : std::nullopt;

  switch (ex.kind) {
    case Expect::Kind::usage:
    case Expect::Kind::no_params:
      if (code != (ex.kind == Expect::Kind::usage ? kExitUsage : kExitNormal))
        fail("wrong exit code before the run started", std::to_string(code), out, modem);
      if (modem.opens() != 0) fail("the port was opened before the run started", "", out, modem);
      if (snapshot() != before) fail("files changed before the run started", "", out, modem);
      break;
    case Expect::Kind::run: {
      const std::string& exchange = ex.cfg.exchange_path;
      const std::string& completion = ex.cfg.completion_path;
      const bool stopped = clock.stop_came();
      if (code != (stopped ? kExitInterrupted : kExitNormal))
        fail("wrong exit code", std::to_string(code) + (stopped ? " after a stop" : ""), out,
             modem);
      struct stat st {};
      if (stat(completion.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0)
        fail("no empty completion file", completion, out, modem);
      if (stopped && file) fail("an exchange file after a stop", exchange, out, modem);
      if (!stopped) {
        const std::string content = file ? file->text : "";
        const bool recording = !ex.playing && content.size() >= 2 &&
                               content.compare(content.size() - 2, 2, "\x10\x03") == 0;
        if (!file || (!is_marker(content) && !recording))
          fail("the exchange file holds no marker", file ? content.substr(0, 80) : "missing", out,
               modem);
      }
      // The exchange file is closed before the completion file appears, and
      // nothing touches it afterwards.
      if (!overflow) {
        size_t created = events.size();
        int open_streams = 0;
        for (size_t i = 0; i < events.size(); ++i) {
          const FileEvent& e = events[i];
          // Created, or cut to zero when a stale one was there.
          if (e.name == completion && (e.mask & (IN_CREATE | IN_OPEN)) &&
              created == events.size()) {
            created = i;
            if (open_streams != 0)
              fail("completion file created while the exchange file was open", "", out, modem);
          }
          if (e.name != exchange) continue;
          if (created != events.size())
            fail("the exchange file changed after the completion file", "", out, modem);
          if (e.mask & IN_OPEN) ++open_streams;
          if (e.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) --open_streams;
        }
        if (created == events.size())
          fail("the completion file was not created by this run", "", out, modem);
      }
      // The line is left released: the modem's last command is the hang-up,
      // wherever the port still reaches it.
      if (port_reaches_modem) {
        std::string last;
        for (auto it = modem.lines().rbegin(); it != modem.lines().rend() && last.empty(); ++it)
          last = it->text;
        if (last != "AT H0\r") fail("the line was not released", last, out, modem);
      }
      const size_t commands = commands_sent(modem);
      if (commands > ex.max_commands)
        fail("too many commands for the run's settings", std::to_string(commands), out, modem);
      break;
    }
  }
  // WHOLE_RUN_SHOW=1 tells what each run did, one line, for looking at a seed
  // or a finding (and for checking that the seeds still reach their ends);
  // WHOLE_RUN_SHOW=2 adds the console and the commands.
  static const char* const show = std::getenv("WHOLE_RUN_SHOW");
  if (show) {
    const std::string what = !file                   ? "none"
                             : is_marker(file->text) ? file->text.substr(0, file->size - 1)
                                                     : std::to_string(file->size) + " bytes";
    const size_t from_message = command_lines(modem, true);
    const std::string message_lines =
        from_message ? ", " + std::to_string(from_message) + " from message data" : "";
    std::fprintf(stderr, "==== ran: exit %d, exchange %s, %zu commands%s, own time %lld ms%s\n",
                 code, what.c_str(), commands_sent(modem), message_lines.c_str(),
                 static_cast<long long>(clock.own_ms()), clock.stop_came() ? ", stopped" : "");
    if (show[0] == '2') {
      std::fprintf(stderr, "%s\n", out.c_str());
      const auto& lines = modem.lines();
      for (size_t i = 0; i < lines.size(); ++i)
        std::fprintf(stderr, "%lld %s%s\n", static_cast<long long>(lines[i].ms),
                     modem.line_from_message(i) ? "(message data) " : "", lines[i].text.c_str());
    }
  }
  empty_workdir();
  return 0;
}
