// info: what a voice file holds, and how KORVA would play it otherwise than meant.
#include <iostream>

#include "korva-voice/audio_io.h"
#include "korva-voice/cli.h"
#include "korva-voice/commands.h"
#include "korva-voice/korva_rules.h"
#include "korva-voice/levels.h"
#include "korva-voice/message_maker.h"
#include "korva-voice/voice_stream.h"

namespace kv {

namespace {

const char* const kInfoHelp =
    "usage: korva-voice info FILE --coding C [--rate HZ] [--prompt]\n"
    "Shows the bytes, duration, RMS and peak level and the events of a message\n"
    "(or, with --prompt, a prompt file), and every way KORVA would play it\n"
    "otherwise than its maker meant. Exit 1 when it finds such a problem,\n"
    "0 when none, 2 for an error or bad usage.\n"
    "  --coding C    u8, s8, ulaw, alaw or s16le\n"
    "  --rate HZ     sample rate, 4000-48000 (default 8000)\n"
    "  --prompt      a prompt file: raw samples and a two-byte trailer\n";

}  // namespace

int cmd_info(const std::vector<std::string>& words) {
  const Args args = parse_args(words, {"--coding", "--rate"}, {"--prompt"});
  if (args.has("--help")) {
    std::cout << kInfoHelp;
    return 0;
  }
  expect_positional(args, {"FILE"});
  const Coding coding = coding_option(args);
  const int rate = rate_option(args, 8000);
  // KORVA loads no more than this; the rest of a longer file is never played.
  size_t file_size = 0;
  const std::vector<uint8_t> file = read_bytes(args.positional[0], kMessageLimit, file_size);
  const Levels levels(coding);
  // The bytes per sample and the rate are what event_seconds needs to place each event in time
  // below.
  const int width = bytes_per_sample(coding);

  std::vector<float> samples;
  std::vector<StreamEvent> events;
  std::vector<std::string> problems;
  if (args.has("--prompt")) {
    // A prompt's last two bytes are its trailer and are not decoded. A 1000-byte u8 prompt decodes
    // 998 samples, and a file of under two bytes decodes none.
    const size_t played = file.size() >= 2 ? file.size() - 2 : 0;
    samples = decode(levels,
                     std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(played)));
    problems = prompt_problems(file, file_size, levels);
  } else {
    // A message is first unshielded: the DLE codes are taken out, leaving the sample bytes and the
    // events found among them.
    Unshielded stream = unshield(file);
    samples = decode(levels, stream.data);
    events = std::move(stream.events);
    problems = message_problems(file, file_size);
  }

  std::cout << "bytes: " << file_size << "\n";
  // Duration counts decoded samples, not bytes. 32000 bytes of s16le are 16000 samples, which at
  // 8000 Hz is 2 seconds.
  std::cout << "duration: " << seconds_text(static_cast<double>(samples.size()) / rate) << "\n";
  std::cout << "rms: " << db_text(rms_dbfs(samples)) << "\n";
  std::cout << "peak: " << db_text(peak_dbfs(samples)) << "\n";
  std::cout << "events: " << events.size() << "\n";
  for (const StreamEvent& e : events)
    std::cout << event_line(event_seconds(e, width, rate), e.code) << "\n";
  for (const std::string& p : problems) std::cout << "problem: " << p << "\n";
  if (problems.empty()) std::cout << "no problems: KORVA plays it as made\n";
  // Exit 1 marks a file KORVA would play otherwise than meant; errors thrown before this point
  // give 2.
  return problems.empty() ? 0 : 1;
}

}  // namespace kv
