// The program as a user runs it: exit codes, messages, files left behind.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "tests/korva-voice/tool_run.h"

namespace {

using kvtest::read_file;
using kvtest::run_tool;
using kvtest::TempDir;
using kvtest::write_file;

std::vector<float> tone(int rate, double seconds, double amplitude = 0.5, double hz = 1000) {
  std::vector<float> x(static_cast<size_t>(std::lround(rate * seconds)));
  for (size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
  return x;
}

struct BadCase {
  const char* name;
  const char* args;
  const char* error;  // part of the first line
  const char* usage;  // for bad usage, the command whose help the second line names; else ""
};

class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, ReasonAndExit2AndNoOutput) {
  const BadCase& c = GetParam();
  TempDir dir;
  // Three fixtures: a tiny u8 message ending in DLE ETX, a file that starts with the RIFF tag but
  // holds no valid header, and a short tone, so each table case finds the inputs it names.
  kvtest::write_wav(dir.at("tone.wav"), tone(8000, 0.2), 8000);
  write_file(dir.at("msg"), {0x41, 0x10, 0x03});
  write_file(dir.at("noise.wav"), {'R', 'I', 'F', 'F', 1, 2, 3, 4, 5});
  const auto r = run_tool(dir, c.args);
  EXPECT_EQ(r.code, 2) << r.out << r.err;
  // Takes standard error up to and including its first newline; if there is none, find gives npos,
  // npos + 1 wraps to 0, so first is empty and the prefix check below fails.
  const std::string first = r.err.substr(0, r.err.find('\n') + 1);
  EXPECT_EQ(first.rfind("korva-voice: ", 0), 0u) << r.err;
  EXPECT_NE(first.find(c.error), std::string::npos) << r.err;
  const std::string second =
      *c.usage == 0 ? "" : std::string("Try '") + c.usage + " --help' for more information.\n";
  // The rest of standard error must be exactly the "Try ... --help" line, or nothing at all when
  // the case has no usage command.
  EXPECT_EQ(r.err.substr(first.size()), second);
  // Only the three fixtures may remain, so a refused run leaves no output file, not even a partial
  // one.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename();
    EXPECT_TRUE(name == "tone.wav" || name == "msg" || name == "noise.wav") << name;
  }
}

// File and device errors carry no usage line; errors in the command line itself name the help of
// the command that was given.
INSTANTIATE_TEST_SUITE_P(
    Table, BadInput,
    ::testing::Values(
        BadCase{"missing_input", "message none.wav out --coding u8", "cannot read none.wav", ""},
        BadCase{"not_audio", "message noise.wav out --coding u8", "cannot read noise.wav", ""},
        BadCase{"input_is_a_directory", "message . out --coding u8", "cannot read .", ""},
        BadCase{"unknown_coding", "message tone.wav out --coding pcm", "unknown coding pcm",
                "korva-voice message"},
        BadCase{"no_coding", "message tone.wav out", "--coding is required", "korva-voice message"},
        BadCase{"rate_low", "message tone.wav out --coding u8 --rate 3999", "rate 3999",
                "korva-voice message"},
        BadCase{"rate_high", "message tone.wav out --coding u8 --rate 48001", "rate 48001",
                "korva-voice message"},
        BadCase{"rate_not_a_number", "wav msg out.wav --coding u8 --rate 8k", "rate 8k",
                "korva-voice wav"},
        BadCase{"output_unwritable", "message tone.wav nodir/out --coding u8",
                "cannot write nodir/out", ""},
        BadCase{"wav_unwritable", "wav msg nodir/out.wav --coding u8", "cannot write nodir/out.wav",
                ""},
        BadCase{"wav_missing_input", "wav none out.wav --coding u8", "cannot read none", ""},
        BadCase{"info_missing_file", "info none --coding u8", "cannot read none", ""},
        BadCase{"info_unknown_coding", "info msg --coding x", "unknown coding x",
                "korva-voice info"},
        BadCase{"unknown_command", "play msg", "unknown command 'play'", "korva-voice"},
        BadCase{"unknown_option", "wav msg out.wav --coding u8 --loud", "unknown option '--loud'",
                "korva-voice wav"},
        BadCase{"missing_argument", "wav msg --coding u8", "missing OUT.wav", "korva-voice wav"},
        BadCase{"extra_argument", "info msg more --coding u8", "unexpected argument 'more'",
                "korva-voice info"},
        BadCase{"option_without_value", "info msg --coding", "option '--coding' needs a value",
                "korva-voice info"},
        BadCase{"unknown_voice", "say hello out --coding u8 --voice xx-nonesuch", "unknown voice",
                ""}),
    [](const auto& info) { return std::string(info.param.name); });

// "--" ends the options, so that a text (or a file name) may start with dashes.
TEST(Options, DoubleDashEndsThem) {
  // After "--", the text "--disk-full" is the words to speak and "out" the output file; the second
  // run shows that the same words without "--" are still rejected.
  TempDir dir;
  auto r = run_tool(dir, "say --coding u8 -- --disk-full out");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir.at("out"))) << r.err;
  r = run_tool(dir, "say --disk-full out2 --coding u8");
  EXPECT_EQ(r.code, 2) << "without it, still an unknown option";
  EXPECT_FALSE(std::filesystem::exists(dir.at("out2")));
}

// Every subcommand's help exits 0 and starts with its own usage line; a run with no arguments at
// all is a usage error, exit 2.
TEST(Help, EveryCommandAnswersHelp) {
  TempDir dir;
  for (const char* command : {"message", "say", "prompts", "wav", "info"}) {
    const auto r = run_tool(dir, std::string(command) + " --help");
    EXPECT_EQ(r.code, 0) << command;
    EXPECT_EQ(r.out.rfind(std::string("usage: korva-voice ") + command, 0), 0u) << r.out;
  }
  EXPECT_EQ(run_tool(dir, "--help").code, 0);
  EXPECT_EQ(run_tool(dir, "").code, 2);
}

// The grammar every command shares: both spellings of a value, help after any
// command, and the two lines of a usage error.
struct GrammarCase {
  const char* name;
  const char* args;
  int code;
  const char* out;  // the start of standard output
  const char* err;  // the whole standard error
};

class Grammar : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(Grammar, OneGrammarForEveryCommand) {
  const GrammarCase& c = GetParam();
  TempDir dir;
  // One u8 data byte, then DLE ETX: the smallest well-formed message, so each grammar case reaches
  // the info report.
  write_file(dir.at("msg"), {0x80, 0x10, 0x03});
  const auto r = run_tool(dir, c.args);
  EXPECT_EQ(r.code, c.code) << r.err;
  EXPECT_EQ(r.out.substr(0, std::string(c.out).size()), c.out);
  EXPECT_EQ(r.err, c.err);
}

// With a single sample the duration rounds to 0.000 s even at 4000 Hz (0.00025 s); the cases
// compare only this prefix of standard output.
const char* const kInfoOut = "bytes: 3\nduration: 0.000 s\n";

// In "empty_value_is_a_value", "--coding=" passes an empty coding, which is why two spaces precede
// the list of codings; in "short_help_among_words", -h still wins over the unknown --loud.
INSTANTIATE_TEST_SUITE_P(
    Table, Grammar,
    ::testing::Values(
        GrammarCase{"value_after_space", "info msg --coding u8 --rate 4000", 0, kInfoOut, ""},
        GrammarCase{"value_after_equals", "info --coding=u8 --rate=4000 msg", 0, kInfoOut, ""},
        GrammarCase{"last_value_counts", "info msg --coding=s8 --coding u8", 0, kInfoOut, ""},
        GrammarCase{"operands_after_dashes", "info --coding u8 -- msg", 0, kInfoOut, ""},
        GrammarCase{"help_after_command", "wav --help", 0, "usage: korva-voice wav", ""},
        GrammarCase{"short_help_among_words", "prompts a b -h --loud", 0,
                    "usage: korva-voice prompts", ""},
        GrammarCase{"unknown_option", "info msg --coding u8 --loud=1", 2, "",
                    "korva-voice: unknown option '--loud'\n"
                    "Try 'korva-voice info --help' for more information.\n"},
        GrammarCase{"unknown_short_option", "info msg -x --coding u8", 2, "",
                    "korva-voice: unknown option '-x'\n"
                    "Try 'korva-voice info --help' for more information.\n"},
        GrammarCase{"missing_value", "message a b --coding u8 --rate", 2, "",
                    "korva-voice: option '--rate' needs a value\n"
                    "Try 'korva-voice message --help' for more information.\n"},
        GrammarCase{"flag_given_a_value", "info msg --coding u8 --prompt=yes", 2, "",
                    "korva-voice: option '--prompt' takes no value\n"
                    "Try 'korva-voice info --help' for more information.\n"},
        GrammarCase{"empty_value_is_a_value", "info msg --coding= --rate 8000", 2, "",
                    "korva-voice: unknown coding  (u8, s8, ulaw, alaw, s16le)\n"
                    "Try 'korva-voice info --help' for more information.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Info, ExitCodesAndReport) {
  TempDir dir;
  // Decoded as u8, the samples are 0x80, 0x90, the doubled DLE as 0x10, 0x70 and 0x80, with key 5
  // after the fourth. Five samples at 4000 Hz last 0.00125 s, shown as 0.001 s. The peak comes
  // from 0x10: -112/128, which is -1.2 dBFS. The mean square is (0.125² + 0.875² + 0.125²)/5,
  // which gives -8.0 dBFS.
  write_file(dir.at("good"), {0x80, 0x90, 0x10, 0x10, 0x70, 0x10, '5', 0x80, 0x10, 0x03});
  // No DLE ETX anywhere, and the escaped 0x10 at byte 1 is directly followed by 0x03; the checks
  // below expect both of these findings.
  write_file(dir.at("bad"), {0x80, 0x10, 0x10, 0x03, 0x90});
  auto r = run_tool(dir, "info good --coding u8 --rate 4000");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "bytes: 10\n"
            "duration: 0.001 s\n"
            "rms: -8.0 dBFS\n"
            "peak: -1.2 dBFS\n"
            "events: 1\n"
            "0.001 s  key 5\n"
            "no problems: KORVA plays it as made\n");
  r = run_tool(dir, "info bad --coding u8");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("problem: no terminator"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("problem: data 0x10 then 0x03 at byte 1"), std::string::npos) << r.out;
  // With --prompt, a file without the two-byte trailer that the prompts command writes is reported
  // as a problem.
  write_file(dir.at("prompt"), {0x40, 0x10, 0x22});
  r = run_tool(dir, "info prompt --coding u8 --prompt");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("problem: missing trailer"), std::string::npos) << r.out;
}

TEST(Wav, RecordingWithEventsGivesSamplesAndTimes) {
  TempDir dir;
  // 8000 samples, a key, DLE SUB (two data 0x10), DLE 'a', more samples, a
  // silence event, the closing DLE ETX and bytes after it that are dropped.
  std::vector<uint8_t> rec(8000, 0x90);
  for (uint8_t b :
       std::initializer_list<uint8_t>{0x10, '5', 0x41, 0x10, 0x1a, 0x10, 'a', 0x10, 0x10})
    rec.push_back(b);
  // Samples 8000 to 8003 (0x41, the two from DLE SUB and the doubled DLE) plus these 3996 make
  // 12000 samples, which puts the silence event at 1.500 s.
  rec.insert(rec.end(), 3996, 0x70);
  for (uint8_t b : std::initializer_list<uint8_t>{0x10, 's', 0x10, 0x03, 0x41, 0x41})
    rec.push_back(b);
  write_file(dir.at("korvin_COM7"), rec);
  const auto r = run_tool(dir, "wav korvin_COM7 out.wav --coding u8");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "1.000 s  key 5\n1.000 s  end of data\n1.500 s  silence\n");
  int rate = 0;
  const std::vector<float> x = kvtest::read_wav(dir.at("out.wav"), &rate);
  EXPECT_EQ(rate, 8000);
  ASSERT_EQ(x.size(), 8000u + 4 + 3996);
  // A u8 byte maps to (b - 128)/128, so 0x90 becomes 16/128.
  EXPECT_FLOAT_EQ(x[0], 16 / 128.0f);
  EXPECT_FLOAT_EQ(x[8000], (0x41 - 128) / 128.0f);
  for (size_t i = 8001; i < 8004; ++i) EXPECT_FLOAT_EQ(x[i], (0x10 - 128) / 128.0f) << i;
  EXPECT_FLOAT_EQ(x.back(), (0x70 - 128) / 128.0f);
  // 16 bit: an event between the two bytes of a sample counts whole samples.
  write_file(dir.at("s16"), {0x00, 0x01, 0x10, 0x10, 0x10, '#', 0x20, 0x10, 0x03});
  const auto r16 = run_tool(dir, "wav s16 s16.wav --coding s16le --rate 4000");
  EXPECT_EQ(r16.out, "0.000 s  key #\n");
  const std::vector<float> y = kvtest::read_wav(dir.at("s16.wav"));
  ASSERT_EQ(y.size(), 2u);
  EXPECT_FLOAT_EQ(y[1], 0x2010 / 32768.0f);
}

// The fourteen prompt names the prompts command expects as NAME.wav in its input folder.
const char* const kNames[] = {"verif1", "verif2", "zero",  "one",   "two",  "three", "four",
                              "five",   "six",    "seven", "eight", "nine", "star",  "security"};

TEST(Prompts, FourteenFilesWithoutDleAndWithTrailer) {
  TempDir dir;
  std::filesystem::create_directory(dir.at("in"));
  // A tone that sweeps through the level of 0x10 now and then.
  for (const char* name : kNames)
    kvtest::write_wav(dir.at(std::string("in/") + name + ".wav"), tone(16000, 0.25, 0.9, 440),
                      16000);
  // A 0.25 s input at 16000 Hz becomes 2000 output bytes plus a two-byte trailer. This matches
  // 8000 Hz output, though that rate is not stated here.
  auto r = run_tool(dir, "prompts in out/set --prefix en_");
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* name : kNames) {
    // Only "security" keeps its bare name; every other output gets the --prefix.
    const std::string file =
        std::string(name) == "security" ? "security" : std::string("en_") + name;
    const auto bytes = read_file(dir.at("out/set/" + file));
    ASSERT_EQ(bytes.size(), 2000u + 2) << file;
    // The 0.9-amplitude tone crosses the level of 0x10, so a zero count shows that such bytes were
    // altered; the report is expected to say "moved".
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0x10), 0) << file;
    EXPECT_EQ(bytes[2000], 0x80);
    EXPECT_EQ(bytes[2001], 0x80);
  }
  EXPECT_NE(r.out.find("moved"), std::string::npos);
  // With --mulaw the trailer byte is 0xff instead of 0x80.
  r = run_tool(dir, "prompts in mu --mulaw");
  ASSERT_EQ(r.code, 0) << r.err;
  const auto mu = read_file(dir.at("mu/star"));
  ASSERT_EQ(mu.size(), 2002u);
  EXPECT_EQ(mu[2000], 0xff);
}

TEST(Prompts, MissingInputsAreListedAndNothingIsWritten) {
  TempDir dir;
  std::filesystem::create_directory(dir.at("in"));
  for (const char* name : kNames)
    if (std::string(name) != "four" && std::string(name) != "star")
      kvtest::write_wav(dir.at(std::string("in/") + name + ".wav"), tone(8000, 0.1), 8000);
  // Both missing names appear on one line in table order, the run exits 2, and no output folder is
  // created.
  const auto r = run_tool(dir, "prompts in out");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("in/four.wav in/star.wav"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.at("out")));
}

}  // namespace
