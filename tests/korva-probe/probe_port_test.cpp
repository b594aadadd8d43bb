// The probe where KORVA cannot run: a port that does not open, a silent
// modem, bad usage; and an interrupt in the middle of the dialogue.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "tests/support/korva_harness.h"

namespace {

std::string last_line(const std::string& text) {
  const size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  const size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start + 1));
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ProbePort, NoSuchDeviceNotSerialAndSilentModem) {
  e2e::Rig rig;
  rig.dir().link("COM80", rig.dir().at("gone"));  // a link to nothing
  rig.dir().write("COM9", "a plain file");
  struct Case {
    std::vector<std::string> args;
    std::string last;
    std::string fix;
  };
  const std::vector<Case> cases = {
      {{"ttyNOPE7"},
       "The port cannot be opened: cannot open /dev/ttyNOPE7: no such device.",
       "ln -s /dev/ttyUSB0 COM7"},
      {{"COM80"},
       "The port cannot be opened: cannot open /dev/ttyS79: no such device (the link COM80 here "
       "points at " +
           rig.dir().at("gone") + ", which does not exist).",
       "plugged in"},
      {{"COM9"}, "The port cannot be used: COM9 is not a serial device.", "not a file"},
  };
  for (const Case& c : cases) {
    const e2e::RunResult r = e2e::run_program(PROBE_BIN, c.args, rig.dir().path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(last_line(r.out), c.last) << r.out;
    EXPECT_TRUE(contains(r.out, c.fix)) << r.out;
  }
  EXPECT_EQ(rig.dir().read("COM9"), "a plain file");

  // A modem that answers nothing: two tries of AT, then the reset, well under 20 s.
  ASSERT_TRUE(rig.start_modem("mode = silent\n"));
  const e2e::RunResult r = e2e::run_program(PROBE_BIN, {"COM7"}, rig.dir().path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(last_line(r.out), "No modem answers on COM7: no answer to AT at 115200 baud.");
  EXPECT_TRUE(contains(r.out, "--speed 19200")) << r.out;
  EXPECT_LT(r.seconds, 20.0);
  const std::vector<std::string> expected = {"AT\r", "AT\r", "ATZ\r"};
  EXPECT_EQ(rig.modem().command_texts(), expected);
  const e2e::RunResult j = e2e::run_program(PROBE_BIN, {"COM7", "--json"}, rig.dir().path());
  EXPECT_EQ(j.exit_code, 1);
  EXPECT_TRUE(contains(j.out, "\"ok\":false,")) << j.out;
  EXPECT_TRUE(contains(j.out, "\"advice\":null")) << j.out;
}

// Bytes without a line, as a modem at another speed sends them.
TEST(ProbePort, NoiseInsteadOfAnAnswerSuggestsAnotherSpeed) {
  e2e::Rig rig;
  ASSERT_TRUE(rig.start_modem("event.1.when = start\nevent.1.do = flood 55 0\n"));
  const e2e::RunResult r = e2e::run_program(PROBE_BIN, {"COM7"}, rig.dir().path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(last_line(r.out),
            "No modem answers on COM7: bytes came, but no answer to AT at "
            "115200 baud.");
  EXPECT_TRUE(contains(r.out, "The speed may be wrong")) << r.out;
  EXPECT_LT(r.seconds, 20.0);
  EXPECT_EQ(rig.modem().command_texts().back(), "ATZ\r");
}

TEST(ProbePort, PermissionDeniedNamesTheGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  e2e::Rig rig;
  ASSERT_TRUE(rig.start_modem());
  ASSERT_EQ(chmod(rig.dir().path().c_str(), 0755), 0);
  const std::string device = rig.modem().device_path();
  struct stat st {};
  ASSERT_EQ(stat(device.c_str(), &st), 0);
  ASSERT_EQ(chmod(device.c_str(), 0600), 0);  // only its owner, root, may open it
  const group* g = getgrgid(st.st_gid);
  ASSERT_NE(g, nullptr);

  // The probe runs as nobody.
  const auto as_nobody = [] {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(120);
  };
  const testkit::ProcessResult r =
      testkit::run_process(PROBE_BIN, {"COM7"}, {rig.dir().path(), {}, as_nobody}, 120);
  const std::string& text = r.out;
  ASSERT_GE(r.exit_code, 0) << "ended by signal " << r.term_signal;
  EXPECT_EQ(r.exit_code, 1) << text;
  EXPECT_EQ(last_line(text), "The port cannot be opened: cannot open COM7: permission denied.");
  EXPECT_TRUE(contains(text, "sudo usermod -aG " + std::string(g->gr_name) + " $USER")) << text;
  EXPECT_TRUE(contains(text, "dialout")) << text;
  EXPECT_TRUE(rig.modem().command_texts().empty()) << "nothing reached the modem";
}

TEST(ProbePort, HeldByAnotherProcessNamesIt) {
  e2e::Rig rig;
  ASSERT_TRUE(rig.start_modem());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Holds the port as a running KORVA does.
    const int fd = open(rig.dir().at("COM7").c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) _exit(1);
    if (write(ready[1], "x", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char b = 0;
  ASSERT_EQ(read(ready[0], &b, 1), 1);
  close(ready[0]);
  const e2e::RunResult r = e2e::run_program(PROBE_BIN, {"COM7"}, rig.dir().path());
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(last_line(r.out),
            "The port cannot be opened: cannot open COM7: in use by another "
            "process (pid " +
                std::to_string(holder) + ").");
  EXPECT_TRUE(contains(r.out, "Close the program that holds the port")) << r.out;
  EXPECT_TRUE(rig.modem().command_texts().empty());
  // Once it is free the probe opens it.
  const e2e::RunResult again = e2e::run_program(PROBE_BIN, {"COM7"}, rig.dir().path());
  EXPECT_EQ(again.exit_code, 0) << again.out;
}

TEST(ProbeUsage, BadCommandLinesExitWithTwo) {
  e2e::Workdir dir;
  const std::vector<std::vector<std::string>> bad = {
      {}, {"COM7", "--speed", "57600"}, {"COM7", "--speed"}, {"COM7", "--bogus"}};
  for (const auto& args : bad) {
    const e2e::RunResult r = e2e::run_program(PROBE_BIN, args, dir.path());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err.rfind("korva-probe: ", 0), 0u) << r.err;
    EXPECT_TRUE(contains(r.err, "\nTry 'korva-probe --help' for more information.\n")) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  const e2e::RunResult h = e2e::run_program(PROBE_BIN, {"--help"}, dir.path());
  EXPECT_EQ(h.exit_code, 0);
  EXPECT_TRUE(contains(h.out, "speed_digit (a string")) << h.out;
}

// An interrupt while the modem is asked for its list: the dialogue stops at
// once, the modem gets ATZ, the port is released, and the exit code is 98.
TEST(ProbeInterrupt, ResetsTheModemAndReleasesThePort) {
  for (const int signo : {SIGINT, SIGTERM}) {
    e2e::Rig rig;
    ASSERT_TRUE(rig.start_modem("reply_delay_ms = 600\n"));
    e2e::RunOptions options;
    options.signal.signo = signo;
    options.signal.on_command = "AT+VSM=?";
    options.signal.delay_s = 0.2;
    const e2e::RunResult r =
        e2e::run_program(PROBE_BIN, {"COM7"}, rig.dir().path(), options, &rig.modem());
    EXPECT_EQ(r.exit_code, 98) << r.out;
    EXPECT_EQ(last_line(r.out), "Interrupted: the modem was reset (ATZ) and the port released.");
    ASSERT_GE(r.signal_at_s, 0);
    EXPECT_LT(r.seconds - r.signal_at_s, 2.5) << "the wait for the list was cut short";
    const auto texts = rig.modem().command_texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "ATZ\r");
    EXPECT_EQ(texts[texts.size() - 2], "AT+VSM=?\r");
    EXPECT_TRUE(rig.modem().state().on_hook);
    EXPECT_EQ(rig.modem().state().data_class, 0);
    // Released: KORVA's own lock can be taken at once.
    const int fd = open(rig.dir().at("COM7").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
  }
}

// The line settings of the modem's port, as the next program finds them.
std::string port_settings(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios t{};
  const bool got = fd >= 0 && tcgetattr(fd, &t) == 0;
  if (fd >= 0) close(fd);
  if (!got) return "unreadable";
  return std::to_string(t.c_iflag) + " " + std::to_string(t.c_oflag) + " " +
         std::to_string(t.c_cflag) + " " + std::to_string(t.c_lflag) + " " +
         std::to_string(cfgetospeed(&t)) + " " + std::to_string(t.c_cc[VMIN]);
}

// No text of the modem reaches the terminal raw: only printable text and the
// report's own line breaks.
bool terminal_safe(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7F) return false;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)
      return false;  // a C1 control such as CSI
  }
  return true;
}

// The probe leaves nothing behind: the port's settings as they were, no
// escape sequence of the modem on the terminal, and a modem that did not
// confirm its reset named in the report.
TEST(ProbeTraces, PortTerminalAndModemAsFound) {
  struct Case {
    const char* label;
    std::string script;
    int signo;  // sent while the compressions are asked for; 0 none
    int exit_code;
    std::vector<std::string> in_text;  // parts of the text report
    std::string json_part;             // part of the JSON report
    std::string last;                  // the text report's last line
    int data_class;                    // the modem's class afterwards
  };
  const std::vector<Case> cases = {
      {"escape sequences in the identification",
       "ati3 = Evil\x1b[2J\x1b]0;owned\x07 modem\xc2\x9b"
       "1m\xff\n",
       0,
       0,
       {"ATI3: \"Evil\\u001b[2J\\u001b]0;owned\\u0007 modem\\u009b1m\\ufffd\""},
       "\"ati3\":[\"Evil\\u001b[2J\\u001b]0;owned\\u0007 modem\xc2\x9b"
       "1m\\ufffd\"]",
       "The modem can run KORVA.",
       0},
      {"a modem that ignores ATZ",
       "reset = ignore\n",
       0,
       0,
       {"reset: FAILED: ATZ not answered: the modem may still be in voice mode or off hook",
        "problem: The modem did not confirm its reset (ATZ): it may still be in voice mode or off "
        "hook."},
       "\"step\":\"reset\",\"ok\":false",
       "The modem can run KORVA once the problems above are mended.",
       8},
      // Silent from the compression list on, so that no late answer passes for the reset's.
      {"an interrupt, then a modem that ignores ATZ",
       "reset = ignore\nevent.1.when = command AT+VSM=?\nevent.1.do = silence\n",
       SIGINT,
       98,
       {"reset: FAILED: ATZ not answered"},
       "",
       "Interrupted: the port was released, but the modem did not confirm its reset (ATZ).",
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    e2e::Rig rig;
    ASSERT_TRUE(rig.start_modem(c.script));
    const std::string link = rig.dir().at("COM7");
    const std::string before = port_settings(link);
    e2e::RunOptions options;
    if (c.signo) {
      options.signal.signo = c.signo;
      options.signal.on_command = "AT+VSM=?";
      options.signal.delay_s = 0.2;
    }
    const e2e::RunResult r =
        e2e::run_program(PROBE_BIN, {"COM7"}, rig.dir().path(), options, &rig.modem());
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    for (const std::string& part : c.in_text) EXPECT_TRUE(contains(r.out, part)) << r.out;
    EXPECT_EQ(last_line(r.out), c.last) << r.out;
    EXPECT_TRUE(terminal_safe(r.out)) << r.out;
    EXPECT_EQ(rig.modem().command_texts().back(), "ATZ\r");
    EXPECT_EQ(rig.modem().state().data_class, c.data_class);
    EXPECT_EQ(port_settings(link), before);
    if (!c.json_part.empty()) {
      const e2e::RunResult j = e2e::run_program(PROBE_BIN, {"COM7", "--json"}, rig.dir().path());
      EXPECT_TRUE(contains(j.out, c.json_part)) << j.out;
      EXPECT_EQ(port_settings(link), before);
    }
  }
}

}  // namespace
