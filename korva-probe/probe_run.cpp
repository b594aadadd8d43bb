/*
 * Probes one modem on a serial port and collects everything into one ProbeResult. It opens and
 * configures the port, then asks AT, the identification, both voice class commands and each taken
 * family's compression list. Each answer becomes a Step, and at the end come advice, a judged
 * parameters file and a reason. After configuration every question goes through the ask lambda,
 * whose stop is sticky: once a stopped reply comes back, no further command is sent. The questions
 * share one budget counted from the Dialogue's creation, and the closing ATZ runs outside it. ok
 * is set last, from an empty reason.
 */
#include "korva-probe/probe_run.h"

#include <algorithm>

#include "korva-probe/modem_exchange.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/port_diagnosis.h"
#include "platform/serial_port.h"

namespace probe {

namespace {

// Each AT attempt waits this long, and a second attempt may follow, so AT alone can use 4 s of the
// budget.
constexpr int kAtWaitMs = 2000;
constexpr int kCommandWaitMs = 3000;
// The reset passes this wait straight to the exchange, so it is not cut by the dialogue budget.
constexpr int kResetWaitMs = 2000;
// The questions end by then, so that the reset still fits in under 20 s.
constexpr int64_t kDialogueBudgetMs = 15000;

// 19200 maps to index 0 and 38400 to 1; any other baud, the default 115200 included, maps to 2.
int speed_index(int baud) { return baud == 19200 ? 0 : baud == 38400 ? 1 : 2; }

std::string quoted_lines(const std::vector<std::string>& lines) {
  if (lines.empty()) return "no line";
  std::string out;
  // Every line is quoted and all but the first get ", " before them, so {"A","B"} becomes "\"A\",
  // \"B\"".
  for (const std::string& l : lines) out += (out.empty() ? "\"" : ", \"") + l + "\"";
  return out;
}

std::string rates_text(const std::vector<int>& rates) {
  std::string out;
  for (int r : rates) out += (out.empty() ? "" : ", ") + std::to_string(r);
  // {7200, 8000} gives "7200, 8000 Hz"; an empty list gives "no rate listed" with no unit.
  return out.empty() ? "no rate listed" : out + " Hz";
}

std::string compression_row(const Compression& c) {
  std::string row = std::to_string(c.number);
  // Pads the number on the left to five columns, so 4 becomes "    4"; five or more digits get no
  // padding.
  row.insert(0, row.size() < 5 ? 5 - row.size() : 0, ' ');
  row += "  " + (c.name.empty() ? std::string("(no name)") : "\"" + c.name + "\"");
  row += "  " + (c.bits ? std::to_string(*c.bits) + "-bit" : std::string("bits unknown"));
  row += "  " + rates_text(c.rates);
  const std::string coding = coding_of(c);
  // The coding is added in brackets only when coding_of gives a non-empty one.
  if (!coding.empty()) row += "  (" + coding + ")";
  return row;
}

#ifdef _WIN32
const char* const kNameHelp =
    "Use the port name that the Device Manager shows under \"Ports (COM & LPT)\", for example "
    "COM3, and check that the modem is plugged in and its driver installed.";
#else
const char* const kNameHelp =
    "Check the name: COMn opens a link named COMn in this folder when there is one "
    "(ln -s /dev/ttyUSB0 COM7), else /dev/ttyS(n-1); any other name opens /dev/NAME "
    "(ttyACM0, ttyUSB0). Check that the modem is plugged in.";
#endif

// Each kind of open failure gets its own outcome text and, all but unknown, a fix.
Step port_failure_step(const platform::OpenDiagnosis& d) {
  Step s{"port", false, "", ""};
  using platform::OpenFailure;
  switch (d.failure) {
    case OpenFailure::no_device:
      s.outcome = "cannot open " + d.path + ": no such device" +
                  (d.note.empty() ? std::string() : " (" + d.note + ")");
      s.fix = kNameHelp;
      break;
    case OpenFailure::permission_denied: {
      s.outcome = "cannot open " + d.path + ": permission denied";
      // When the diagnosis names no owning group, the fix suggests dialout.
      const std::string group = d.group.empty() ? "dialout" : d.group;
      s.fix = "Give your user read and write access to the device: add it to the group " + group +
              " that owns the device (sudo usermod -aG " + group +
              " $USER; serial ports belong to the dialout group), then log in again.";
      break;
    }
    case OpenFailure::in_use:
      s.outcome = "cannot open " + d.path + ": in use by another process" +
                  (d.holder > 0 ? " (pid " + std::to_string(d.holder) + ")" : std::string());
      s.fix =
          "Close the program that holds the port (a terminal program, a running KORVA, a "
          "getty, a modem manager or fax service), or tell it to leave the device alone.";
      break;
    case OpenFailure::not_serial:
      s.outcome = d.path + " is not a serial device";
      s.fix = "Name the modem's serial port, not a file or another device.";
      break;
    case OpenFailure::unknown:
      // An unknown failure carries the diagnosis detail and leaves the fix empty, so the text
      // report prints no fix line for it.
      s.outcome = "cannot open " + d.path + ": " + d.detail;
      break;
  }
  return s;
}

class Dialogue {
 public:
  // The budget clock starts here, which run_probe reaches only after the port is configured, just
  // before the first AT.
  Dialogue(platform::SerialPort& port, platform::InterruptWatch& watch)
      : exchange_(port, watch), start_ms_(platform::monotonic_ms()) {}

  // Asks within the rest of the budget; a spent budget counts as silence.
  Reply ask(const std::string& command, int wait_ms) {
    // With 14000 ms gone and a 3000 ms wait, left is 1000 and the command gets 1000 ms; with the
    // budget spent, an empty Reply comes back and nothing is sent.
    const int64_t left = kDialogueBudgetMs - (platform::monotonic_ms() - start_ms_);
    if (left <= 0) return Reply{};
    return exchange_.command(command, static_cast<int>(std::min<int64_t>(wait_ms, left)));
  }
  // The reset bypasses the budget, so ATZ still goes out after the questions ran out of time.
  Reply reset() { return exchange_.command("ATZ", kResetWaitMs); }

 private:
  ModemExchange exchange_;
  int64_t start_ms_;
};

// Why the modem did not answer "AT", with what to do about it.
Step at_failure_step(const Reply& r, int baud) {
  const std::string speed = std::to_string(baud) + " baud";
  switch (r.kind) {
    case ReplyKind::stuck:
      return {"modem", false, "the port does not take the command: the modem does not raise CTS",
              "KORVA uses RTS/CTS hardware flow control: check that the modem is on, that "
              "the cable carries RTS and CTS, and that the modem's hardware flow control is on "
              "(often AT&K3)."};
    case ReplyKind::garbled:
      return {"modem", false, "bytes came, but no answer to AT at " + speed,
              "The speed may be wrong: try --speed 19200 or --speed 38400."};
    case ReplyKind::failed:
      return {"modem", false, "the port failed while asking AT",
              "Check the cable and that the device is still there."};
    // Silence and any kind not named above share this outcome and fix.
    default:
      return {"modem", false, "no answer to AT at " + speed,
              "Check that a modem is connected to this port and switched on, and that it has "
              "hardware flow control; try --speed 19200 or --speed 38400."};
  }
}

std::string class_command(Family family) {
  return family == Family::plus ? "AT+FCLASS=8" : "AT#CLS=8";
}

// The settings for KORVA, as the user will type them.
Step advice_step(const Advice& a, const std::string& device) {
  // The outcome has three lines (speed digit, compression line, message command), which
  // text_report indents under the step.
  return {"advice", true,
          "speed digit " + a.speed_digit + " (the \"" + family_sign(a.family) + "\" family at " +
              std::to_string(a.baud) + " baud), as in the argument string 0" + a.speed_digit +
              "0N-" + device + "\ncompression line (line 7 of the parameters file): " +
              a.compression_line + " (\"" + a.compression.name + "\", 8-bit unsigned linear at " +
              std::to_string(a.rate) + " Hz)\nmessages: korva-voice message IN korvin_" + device +
              " --coding " + a.coding + " --rate " + std::to_string(a.rate),
          ""};
}

// The compression line of the parameters file named, else of the device's
// own when it is there, against the advice.
void judge_params_file(ProbeResult& res, const ProbeOptions& options) {
  // Callers reach this only when advice is set, as run_probe checks before calling.
  const Advice& a = *res.advice;
  std::optional<std::string> path = options.params;
  // A file named by option wins; otherwise params_ plus the device name is used when it exists in
  // the current folder; with neither, params stays empty.
  if (!path && platform::file_exists("params_" + options.device)) path = "params_" + options.device;
  if (!path) return;
  ParamsFinding p;
  p.path = *path;
  const std::optional<std::string> line = read_compression_line(*path);
  p.readable = line.has_value();
  // params is recorded before the read result is checked, so an unreadable file still appears in
  // the JSON with readable false.
  res.params = p;
  if (!line) {
    res.problems.push_back("The parameters file " + *path + " cannot be read.");
    res.steps.push_back({"parameters file", false, *path + " cannot be read", ""});
    return;
  }
  res.params->compression_line = *line;
  // The line is judged against the offer of the family the advice chose.
  const FamilyOffer& offer = a.family == Family::plus ? res.plus : res.hash;
  const std::vector<std::string> found = judge_compression_line(*line, a, offer);
  res.problems.insert(res.problems.end(), found.begin(), found.end());
  // The step passes only when judging found no problem; otherwise its fix names the advised
  // compression line.
  res.steps.push_back(
      {"parameters file", found.empty(),
       *path + " line 7: \"" + *line + "\"" + (found.empty() ? ": right for this modem" : ""),
       found.empty() ? "" : "Put " + a.compression_line + " on line 7."});
}

}  // namespace

ProbeResult run_probe(const ProbeOptions& options, platform::SerialPort& port,
                      platform::InterruptWatch& watch) {
  ProbeResult res;
  res.device = options.device;
  res.baud = options.baud;
  // Short names get "COM" in front, as KORVA does.
  const std::string name = options.device.size() < 3 ? "COM" + options.device : options.device;
  res.path = platform::port_path(name);

  // On an open failure no watch is held and no reset is sent, because the port never opened.
  if (!port.open(name)) {
    Step s = port_failure_step(platform::diagnose_open_failure(name));
    res.reason = "The port cannot be opened: " + s.outcome + ".";
    res.steps.push_back(s);
    return res;
  }
  // From here a signal asks the dialogue to stop; the reset and the close follow.
  watch.hold();
  const platform::ConfigureResult conf = port.configure(speed_index(options.baud));
  // A failure to read or to set the settings is reported as not a serial device, and the port
  // closes without an ATZ.
  if (!conf.get_ok || !conf.set_ok) {
    res.steps.push_back({"port", false, res.path + " opens, but is not a serial device",
                         "Name the modem's serial port, not a file or another device."});
    res.reason = "The port cannot be used: " + res.path + " is not a serial device.";
    port.close();
    return res;
  }
  res.steps.push_back({"port", true,
                       "opened " + res.path + " exclusively at " + std::to_string(options.baud) +
                           " baud, 8N1, RTS/CTS",
                       ""});

  Dialogue dialogue(port, watch);
  bool stopped = false;
  // Once any reply is stopped, every later call returns a stopped reply at once without touching
  // the port.
  auto ask = [&](const std::string& command, int wait_ms) {
    if (stopped) return Reply{ReplyKind::stopped, {}, 0};
    Reply r = dialogue.ask(command, wait_ms);
    if (r.kind == ReplyKind::stopped) stopped = true;
    return r;
  };

  // A modem may miss the first command after the port opens.
  Reply at = ask("AT", kAtWaitMs);
  // Only silence, garbled bytes and a port failure get a second AT; OK, ERROR, a stop or a stuck
  // port keep the first reply.
  if (at.kind != ReplyKind::ok && at.kind != ReplyKind::error && at.kind != ReplyKind::stopped &&
      at.kind != ReplyKind::stuck)
    at = ask("AT", kAtWaitMs);
  // ERROR counts as an answer: a modem is there, even if it disliked the command.
  const bool answers = at.kind == ReplyKind::ok || at.kind == ReplyKind::error;
  // After a stop no modem step is written; the reason is set to the interrupt text near the end.
  if (!stopped) {
    if (answers) {
      res.steps.push_back(
          {"modem", true, at.kind == ReplyKind::ok ? "answers AT with OK" : "answers AT with ERROR",
           ""});
    } else {
      Step s = at_failure_step(at, options.baud);
      res.reason = "No modem answers on " + res.path + ": " + s.outcome + ".";
      res.steps.push_back(s);
    }
  }

  if (answers && !stopped) {
    const Reply ati = ask("ATI", kCommandWaitMs);
    const Reply ati3 = ask("ATI3", kCommandWaitMs);
    // The lines are kept whatever kind the reply had, so JSON shows partial answers too.
    res.ati = ati.lines;
    res.ati3 = ati3.lines;
    // The identification step always passes; a reply other than OK is shown as "no answer".
    if (!stopped)
      res.steps.push_back(
          {"identification", true,
           "ATI: " + (ati.kind == ReplyKind::ok ? quoted_lines(ati.lines) : "no answer") +
               "; ATI3: " + (ati3.kind == ReplyKind::ok ? quoted_lines(ati3.lines) : "no answer"),
           ""});

    // "+" is asked before "#"; a stop during either family's questions breaks the loop and leaves
    // later offers untouched.
    for (FamilyOffer* offer : {&res.plus, &res.hash}) {
      const std::string cls = class_command(offer->family);
      const Reply r = ask(cls, kCommandWaitMs);
      if (stopped) break;
      // Only OK counts as taken; ERROR and silence both leave the family untaken while its step
      // still passes.
      offer->taken = r.kind == ReplyKind::ok;
      // A family the modem does not speak is a finding, not a failure, while
      // the other one serves.
      res.steps.push_back(
          {std::string("family ") + family_sign(offer->family), true,
           offer->taken ? "takes " + cls
                        : cls + (r.kind == ReplyKind::error ? " refused (ERROR)" : " not answered"),
           ""});
      if (!offer->taken) continue;
      std::vector<int> fallback_rates;
      // For "#" the VSR rates are asked first and passed to parse_compressions as fallback rates;
      // for "+" the fallback stays empty.
      if (offer->family == Family::hash) {
        res.hash_rates = parse_number_list(ask("AT#VSR=?", kCommandWaitMs).lines);
        res.hash_bits = parse_number_list(ask("AT#VBS=?", kCommandWaitMs).lines);
        fallback_rates = res.hash_rates;
      }
      const std::string query = offer->family == Family::plus ? "AT+VSM=?" : "AT#VSM=?";
      const Reply list = ask(query, kCommandWaitMs);
      if (stopped) break;
      offer->compressions = parse_compressions(list.lines, fallback_rates);
      Step s{std::string("compressions ") + family_sign(offer->family),
             !offer->compressions.empty(), "", ""};
      if (offer->compressions.empty()) {
        s.outcome =
            query + (list.kind == ReplyKind::ok ? " lists no compression" : " not answered");
      } else {
        s.outcome = query + " lists " + std::to_string(offer->compressions.size()) + ":";
        for (const Compression& c : offer->compressions) s.outcome += "\n" + compression_row(c);
      }
      res.steps.push_back(s);
    }
  }

  if (!stopped && answers) {
    // make_advice runs for every modem that answered without a stop, even when neither family was
    // taken.
    res.advice = make_advice(res.plus, res.hash, options.baud);
    if (!res.plus.taken && !res.hash.taken) {
      // rfind with position 0 tests the prefix, so every "family +" and "family #" step is marked
      // failed only in the neither-taken case.
      for (Step& s : res.steps)
        if (s.name.rfind("family ", 0) == 0) s.ok = false;
      res.reason =
          "The modem takes neither AT+FCLASS=8 nor AT#CLS=8: it is a data-only modem, "
          "and KORVA needs a voice modem.";
    } else if (!res.advice) {
      res.reason =
          "The modem lists no 8-bit unsigned linear compression at 8000 or 7200 Hz: "
          "KORVA's prompts cannot play on it.";
    }
  }

  // Advice exists only when the modem answered and no stop came, so the parameters file is never
  // judged after an interrupt.
  if (res.advice) {
    res.steps.push_back(advice_step(*res.advice, options.device));
    judge_params_file(res, options);
  }

  // Leave the modem as it was found, also after an interrupt: once a stop is
  // asked for, waits are shielded so that the reset itself can run.
  auto settle = [&] {
    // The first time a stop is seen, the run is marked stopped and waits are shielded; after that,
    // shielded makes later calls do nothing.
    if (watch.stop_requested() && !watch.shielded()) {
      stopped = true;
      watch.shield_waits();
    }
  };
  settle();
  // When the reset itself is stopped by a signal, settle shields the waits and ATZ is sent once
  // more.
  if (dialogue.reset().kind == ReplyKind::stopped) {
    settle();
    (void)dialogue.reset();
  }
  settle();
  port.close();
  // The interrupt reason overwrites any earlier one, so ok turns false and exit_code_of reports
  // the interrupt.
  if (stopped) {
    res.interrupted = true;
    res.reason = "Interrupted: the modem was reset (ATZ) and the port released.";
  }
  // Problems alone do not make ok false; only a reason does.
  res.ok = res.reason.empty();
  return res;
}

}  // namespace probe
