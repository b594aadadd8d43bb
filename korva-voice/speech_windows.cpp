// The Windows form of speech.cpp: the synthesiser is not built for Windows.
// Text is spoken by the system's own speech into a WAV file, which `message`
// then makes into a message; this says how, instead of writing anything.
#include <stdexcept>

#include "korva-voice/speech.h"

namespace kv {

Audio speak(const std::string&, const std::string&) {
  throw std::runtime_error(
      "speaking text is not built into the Windows version. Make a WAV file with\n"
      "Windows' own speech, in PowerShell:\n"
      "  Add-Type -AssemblyName System.Speech; $s = New-Object "
      "System.Speech.Synthesis.SpeechSynthesizer; $s.SetOutputToWaveFile(\"$PWD\\message.wav\"); "
      "$s.Speak('Your text'); $s.Dispose()\n"
      "then make the message from it: korva-voice message message.wav OUT --coding C\n"
      "(for the prompts, one WAV per prompt, then korva-voice prompts DIR OUTDIR)");
}

}  // namespace kv
