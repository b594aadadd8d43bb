// wav: a message or a recording to a WAV file, with its events listed.
#include <filesystem>
#include <fstream>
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
  const std::string& in_path = args.positional[0];
  std::error_code ec;
  // A missing path or a directory is refused before opening, with its own message.
  if (!std::filesystem::is_regular_file(in_path, ec))
    throw std::runtime_error("cannot read " + in_path + ": not a file");
  std::ifstream in(in_path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + in_path);

  // Read, unshielded, decoded and written in pieces: a recording needs no
  // buffer of its size.
  const Levels levels(coding);
  const size_t width = static_cast<size_t>(bytes_per_sample(coding));
  WavWriter out(args.positional[1], rate);
  Unshielder reader;
  // The input is read in pieces of 64 KiB; only the bytes still waiting for a whole sample are
  // carried between pieces.
  std::vector<char> piece(1 << 16);
  std::vector<uint8_t> data;
  bool more = true;
  while (more && in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const size_t got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    // feed appends the sample bytes to data and collects the events. Once it returns false, no
    // more pieces are read.
    more = reader.feed(reinterpret_cast<const uint8_t*>(piece.data()), got, data);
    // Only whole samples are decoded: with s16le and 5 bytes waiting, 4 are decoded and 1 waits
    // for the next piece.
    const size_t whole = data.size() / width * width;
    const std::vector<int16_t> pcm = decode_pcm16(levels, data.data(), whole);
    out.write(pcm.data(), pcm.size());
    data.erase(data.begin(), data.begin() + static_cast<long>(whole));  // half a sample waits
  }
  // Only bad() is a read error; reaching the end sets eof and fail, and ends the loop normally.
  if (in.bad()) throw std::runtime_error("cannot read " + in_path);
  reader.finish();
  // The WAV is committed only after the whole input has been read without error; the events are
  // printed after it.
  out.commit();
  for (const StreamEvent& e : reader.events())
    std::cout << event_line(event_seconds(e, static_cast<int>(width), rate), e.code) << "\n";
  return 0;
}

}  // namespace kv
