// message and say: audio or text to a message file that KORVA plays as made.
#include <iostream>

#include "korva-voice/atomic_file.h"
#include "korva-voice/cli.h"
#include "korva-voice/commands.h"
#include "korva-voice/message_maker.h"
#include "korva-voice/speech.h"
#include "korva-voice/voice_stream.h"

namespace kv {

namespace {

const char* const kMessageHelp =
    "usage: korva-voice message IN OUT --coding C [--rate HZ] [--normalize] [--cut]\n"
    "Makes a voice message from any audio file (WAV, FLAC, Ogg, AIFF, ...):\n"
    "mono, resampled, coded, every data 0x10 doubled, DLE ETX at the end.\n"
    "  --coding C    u8, s8, ulaw, alaw or s16le (as the modem's compression setting codes)\n"
    "  --rate HZ     sample rate, 4000-48000 (default 8000)\n"
    "  --normalize   speech to about -20 dBFS RMS, peaks at or below -1 dBFS\n"
    "  --cut         cut a message longer than 500000 bytes instead of refusing it\n";

const char* const kSayHelp =
    "usage: korva-voice say TEXT OUT --coding C [--rate HZ] [--voice V] [--normalize] [--cut]\n"
    "Makes a voice message from text through the speech synthesiser.\n"
    "  --coding C    u8, s8, ulaw, alaw or s16le\n"
    "  --rate HZ     sample rate, 4000-48000 (default 8000)\n"
    "  --voice V     synthesiser voice (default en)\n"
    "  --normalize   speech to about -20 dBFS RMS, peaks at or below -1 dBFS\n"
    "  --cut         cut a message longer than 500000 bytes instead of refusing it\n";

// Codes the audio into a message, prints make_message's warnings to standard error, writes the
// file atomically, then reports its size, its length, its coding and how many samples were moved.
void write_message(const Audio& audio, const std::string& out, const MessageOptions& options) {
  const Message m = make_message(audio, options);
  for (const std::string& w : m.warnings) std::cerr << "korva-voice: warning: " << w << "\n";
  write_bytes_atomic(out, m.file);
  // The length comes from samples, not bytes: 40000 samples at 8000 Hz are 5 seconds, whether the
  // coding takes one byte a sample or two.
  const double seconds = static_cast<double>(m.samples) / options.rate;
  if (m.was_cut) std::cout << "cut to " << seconds_text(seconds) << " to fit 500000 bytes\n";
  std::cout << out << ": " << m.file.size() << " bytes, " << seconds_text(seconds) << " of "
            << coding_name(options.coding) << " at " << options.rate << " Hz\n";
  std::cout << "moved " << m.moved << " samples off a 0x03 after a data 0x10\n";
}

// Options shared by message and say. coding_option throws UsageError when --coding is absent, so
// neither command gets past this point without it.
MessageOptions options_of(const Args& args) {
  MessageOptions o;
  o.coding = coding_option(args);
  o.rate = rate_option(args, 8000);
  o.normalize = args.has("--normalize");
  o.cut = args.has("--cut");
  return o;
}

}  // namespace

// Reads IN as audio, codes it with the shared options and writes OUT. Success returns 0; every
// error is thrown.
int cmd_message(const std::vector<std::string>& words) {
  const Args args = parse_args(words, {"--coding", "--rate"}, {"--normalize", "--cut"});
  if (args.has("--help")) {
    std::cout << kMessageHelp;
    return 0;
  }
  expect_positional(args, {"IN", "OUT"});
  const MessageOptions options = options_of(args);
  // No more is read than the longest message holds, and a little past it to
  // tell a longer input; --cut keeps only that part anyway.
  const double longest =
      static_cast<double>(kMessageLimit) / bytes_per_sample(options.coding) / options.rate;
  write_message(read_audio(args.positional[0], longest + kReadPastLimitSeconds), args.positional[1],
                options);
  return 0;
}

int cmd_say(const std::vector<std::string>& words) {
  const Args args = parse_args(words, {"--coding", "--rate", "--voice"}, {"--normalize", "--cut"});
  if (args.has("--help")) {
    std::cout << kSayHelp;
    return 0;
  }
  expect_positional(args, {"TEXT", "OUT"});
  const MessageOptions options = options_of(args);
  const auto voice = args.values.find("--voice");
  // say takes its text from the first positional word. The audio comes from speak rather than from
  // a file, then follows the same path as message.
  const Audio audio = speak(args.positional[0], voice == args.values.end() ? "" : voice->second);
  write_message(audio, args.positional[1], options);
  return 0;
}

}  // namespace kv
