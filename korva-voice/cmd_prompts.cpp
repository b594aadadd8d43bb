// prompts: the fourteen spoken prompt files of verify mode.
#include <filesystem>
#include <iostream>
#include <memory>

#include "korva-voice/atomic_file.h"
#include "korva-voice/cli.h"
#include "korva-voice/commands.h"
#include "korva-voice/encoder.h"
#include "korva-voice/message_maker.h"
#include "korva-voice/speech.h"
#include "korva-voice/voice_stream.h"

namespace kv {

namespace {

const char* const kPromptsHelp =
    "usage: korva-voice prompts DIR OUTDIR [--prefix P] [--rate HZ] [--mulaw]\n"
    "       korva-voice prompts OUTDIR --say [--prefix P] [--rate HZ] [--mulaw] [--voice V]\n"
    "Makes the prompt files verif1, verif2, zero ... nine, star (each behind the\n"
    "prefix) and security in OUTDIR (created when missing) from DIR/<name>.wav,\n"
    "or with --say from spoken words: 8-bit unsigned linear with no 0x10 byte\n"
    "and a two-byte trailer of silence. Nothing is written when an input is missing.\n"
    "  --prefix P    put before every name but security\n"
    "  --rate HZ     sample rate, 4000-48000 (default 8000)\n"
    "  --mulaw       mu-law, the input of the prompt converter, instead\n"
    "  --say         speak the words instead of reading DIR\n"
    "  --voice V     synthesiser voice for --say (default en)\n";

// One prompt file: its base name, and the words spoken for it with --say.
struct Prompt {
  const char* name;
  const char* words;  // spoken with --say
};
// The order here is the order of the inputs, the coded files and the output lines below; index i
// means the same prompt in each of them.
constexpr Prompt kPrompts[] = {{"verif1", "You entered"},
                               {"verif2", "Press star to confirm"},
                               {"zero", "zero"},
                               {"one", "one"},
                               {"two", "two"},
                               {"three", "three"},
                               {"four", "four"},
                               {"five", "five"},
                               {"six", "six"},
                               {"seven", "seven"},
                               {"eight", "eight"},
                               {"nine", "nine"},
                               {"star", "star"},
                               {"security", "Please enter your security code"}};

}  // namespace

// Runs in three phases: every input is gathered, all are coded in memory, then each is written to
// a temporary file and committed. A failure before the commits leaves no prompt under its final
// name.
int cmd_prompts(const std::vector<std::string>& words) {
  const Args args = parse_args(words, {"--prefix", "--rate", "--voice"}, {"--mulaw", "--say"});
  if (args.has("--help")) {
    std::cout << kPromptsHelp;
    return 0;
  }
  const bool say = args.has("--say");
  // With --say, one positional word is OUTDIR. With two words, the check for DIR and OUTDIR
  // passes, but the first word is not read.
  if (say && args.positional.size() == 1)
    expect_positional(args, {"OUTDIR"});
  else
    expect_positional(args, {"DIR", "OUTDIR"});
  const std::string in_dir = say ? "" : args.positional[0];
  // OUTDIR is the last positional word in either form of the command.
  const std::string out_dir = args.positional.back();
  const int rate = rate_option(args, 8000);
  const auto prefix_it = args.values.find("--prefix");
  const std::string prefix = prefix_it == args.values.end() ? "" : prefix_it->second;
  // A prefix is part of a name: the files stay in OUTDIR.
  if (prefix.find_first_of("/\\") != std::string::npos)
    throw UsageError("--prefix " + prefix + ": may not name a folder (no / or \\)");
  const auto voice_it = args.values.find("--voice");
  const std::string voice = voice_it == args.values.end() ? "" : voice_it->second;
  const bool mulaw = args.has("--mulaw");

  // Every input first: a missing one stops the run before anything is written.
  std::vector<Audio> inputs;
  std::string missing, too_long;
  // A prompt holds at most this much at one byte a sample.
  const double longest = static_cast<double>(kMessageLimit) / rate;
  for (const Prompt& p : kPrompts) {
    if (say) {
      inputs.push_back(speak(p.words, voice));
      continue;
    }
    const std::string path = in_dir + "/" + p.name + ".wav";
    try {
      // Reading a little past the longest prompt lets cut_short mark an input as too long; such
      // inputs are listed below.
      inputs.push_back(read_audio(path, longest + kReadPastLimitSeconds));
    } catch (const std::exception& e) {
      // A file that is there but refused says why; a missing one is only listed.
      std::error_code ec;
      if (std::filesystem::exists(path, ec)) std::cerr << "korva-voice: " << e.what() << "\n";
      // Missing inputs are collected rather than thrown at once, so a single error lists every bad
      // path.
      missing += (missing.empty() ? "" : " ") + path;
      continue;
    }
    if (inputs.back().cut_short) too_long += (too_long.empty() ? "" : " ") + path;
  }
  if (!missing.empty()) throw std::runtime_error("missing or unreadable inputs: " + missing);
  if (!too_long.empty())
    throw std::runtime_error("longer than a prompt holds (" + seconds_text(longest) + " at " +
                             std::to_string(rate) + " Hz): " + too_long);

  const Levels levels(mulaw ? Coding::ulaw : Coding::u8);
  // Both trailer bytes are the coding's silence code. They are appended after encoding, so the
  // guard never sees them.
  const uint8_t trailer = static_cast<uint8_t>(levels.silence_code());
  std::vector<std::vector<uint8_t>> files;
  std::vector<size_t> moved;
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::vector<std::string> warnings;
    // Each input is prepared at the requested rate. Its warnings are tagged with the prompt's
    // name, since fourteen inputs share one error stream.
    const std::vector<float> x = prepare(inputs[i], rate, false, &warnings);
    for (const std::string& w : warnings)
      std::cerr << "korva-voice: warning: " << kPrompts[i].name << ": " << w << "\n";
    // Mu-law goes through the prompt converter, whose output never holds 0x10.
    Coded coded = encode(x, levels, mulaw ? Guard::none : Guard::prompt);
    coded.data.push_back(trailer);
    coded.data.push_back(trailer);
    files.push_back(std::move(coded.data));
    moved.push_back(coded.moved);
  }

  std::error_code ec;
  std::filesystem::create_directories(out_dir, ec);
  if (ec) throw std::runtime_error("cannot create " + out_dir + ": " + ec.message());
  std::vector<std::unique_ptr<AtomicFile>> pending;
  std::vector<std::string> names;
  for (size_t i = 0; i < files.size(); ++i) {
    // Only security ignores the prefix: with --prefix en_ the files are en_verif1 through en_star,
    // and security.
    const std::string name =
        std::string(kPrompts[i].name) == "security" ? "security" : prefix + kPrompts[i].name;
    names.push_back(out_dir + "/" + name);
    pending.push_back(std::make_unique<AtomicFile>(names.back()));
    // Each file goes to its temporary path first; a failed write throws before any commit.
    write_bytes_atomic(pending.back()->temp_path(), files[i]);
  }
  // All written: only now do they take their names.
  for (size_t i = 0; i < pending.size(); ++i) {
    pending[i]->commit();
    std::cout << names[i] << ": " << files[i].size() << " bytes";
    // Moved counts are shown only for u8, the one coding where Guard::prompt was applied; mu-law
    // was coded with no guard.
    if (!mulaw) std::cout << ", moved " << moved[i] << " samples off 0x10";
    std::cout << "\n";
  }
  return 0;
}

}  // namespace kv
