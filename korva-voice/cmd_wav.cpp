// wav: a message or a recording to a WAV file, with its events listed.
#include <iostream>

#include "korva-voice/audio_io.h"
#include "korva-voice/cli.h"
#include "korva-voice/commands.h"
#include "korva-voice/voice_stream.h"

namespace kv {

namespace {

const char* const kWavHelp =
    "usage: korva-voice wav IN OUT.wav --coding C [--rate HZ]\n"
    "Turns a message file or a recording (the exchange file after a recording\n"
    "run) into a 16-bit WAV file. The first DLE ETX ends the data; every other\n"
    "DLE code is an event, listed on standard output with its time.\n"
    "  --coding C    u8, s8, ulaw, alaw or s16le, as the file was recorded\n"
    "  --rate HZ     sample rate, 4000-48000 (default 8000)\n";

}  // namespace

int cmd_wav(const std::vector<std::string>& words) {
  const Args args = parse_args(words, {"--coding", "--rate"}, {});
  if (args.has("--help")) {
    std::cout << kWavHelp;
    return 0;
  }
  expect_positional(args, {"IN", "OUT.wav"});
  const Coding coding = coding_option(args);
  const int rate = rate_option(args, 8000);
  const Unshielded stream = unshield(read_bytes(args.positional[0]));
  const Levels levels(coding);
  write_wav(args.positional[1], decode_pcm16(levels, stream.data), rate);
  for (const StreamEvent& e : stream.events)
    std::cout << event_line(event_seconds(e, bytes_per_sample(coding), rate), e.code) << "\n";
  return 0;
}

}  // namespace kv
